// A gift's picture, or a plain gift icon when it has none or it did not load.
import { useState } from "react";
import { Gift } from "lucide-react";

export function GiftThumbnail({ image, size = 28 }: { image?: string | null; size?: number }) {
  const [failed, setFailed] = useState<string | null>(null);
  const source = typeof image === "string" ? image : "";
  const broken = failed !== null && failed === source;
  return (
    <span className="gift-thumbnail" aria-hidden="true" style={{ width: size, height: size }}>
      {source && !broken ? (
        <img src={source} alt="" loading="lazy" referrerPolicy="no-referrer" decoding="async" onError={() => setFailed(source)} />
      ) : (
        <Gift size={Math.round(size * 0.6)} />
      )}
    </span>
  );
}
