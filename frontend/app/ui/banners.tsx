// The three banners every view uses: failures, successes and the notice that a
// plain browser only previews the studio. Texts pass through translate here.
import type { ReactNode } from "react";
import { CircleCheck, Info, TriangleAlert, X } from "lucide-react";
import { translate } from "../i18n/language";

interface DismissProps {
  onDismiss?: () => void;
}

function DismissButton({ onDismiss }: DismissProps) {
  if (!onDismiss) return null;
  const label = translate("Fermer le message");
  return (
    <button type="button" className="icon-button banner-close" aria-label={label} title={label} onClick={onDismiss}>
      <X size={16} aria-hidden="true" />
    </button>
  );
}

export function ErrorBanner({ text, onDismiss }: { text: string } & DismissProps) {
  if (!text) return null;
  return (
    <div className="banner error" role="alert">
      <TriangleAlert size={18} aria-hidden="true" />
      <span className="banner-text">{translate(text)}</span>
      <DismissButton onDismiss={onDismiss} />
    </div>
  );
}

export function NoticeBanner({ text, onDismiss }: { text: string } & DismissProps) {
  if (!text) return null;
  return (
    <div className="banner success" role="status">
      <CircleCheck size={18} aria-hidden="true" />
      <span className="banner-text">{translate(text)}</span>
      <DismissButton onDismiss={onDismiss} />
    </div>
  );
}

/** The notice of a plain-browser preview; the caller passes its text translated. */
export function PreviewBanner({ text }: { text: string }) {
  return (
    <div className="banner preview">
      <Info size={18} aria-hidden="true" />
      <span className="banner-text">{text}</span>
    </div>
  );
}

export function InfoBanner({ children }: { children: ReactNode }) {
  return (
    <div className="banner info" role="status">
      <Info size={18} aria-hidden="true" />
      <span className="banner-text">{children}</span>
    </div>
  );
}
