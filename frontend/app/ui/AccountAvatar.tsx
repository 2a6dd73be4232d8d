import { useState } from "react";
import { UserRound } from "lucide-react";

/** A round avatar; a picture that fails to load falls back to the user icon until the address changes. */
export function AccountAvatar({ src, className }: { src: string; className?: string }) {
  const [failure, setFailure] = useState({ src, failed: false });
  if (failure.src !== src) setFailure({ src, failed: false });
  const showImage = src !== "" && !(failure.src === src && failure.failed);
  return (
    <span className={className ? `account-avatar ${className}` : "account-avatar"} aria-hidden="true">
      {showImage ? (
        <img src={src} alt="" referrerPolicy="no-referrer" onError={() => setFailure({ src, failed: true })} />
      ) : (
        <UserRound size={18} />
      )}
    </span>
  );
}
