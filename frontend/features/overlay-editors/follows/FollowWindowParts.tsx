// The pieces both follow editor windows draw the same way: the heading under
// the "OVERLAYS · FOLLOWS" eyebrow and the account line of the controls panel.
import type { ReactNode } from "react";
import { translate } from "../../../app/i18n/language";

export function FollowWindowHeading({ title, description, icon }: { title: string; description: string; icon: ReactNode }) {
  return (
    <header className="follow-heading">
      <div>
        <p className="eyebrow">{translate("OVERLAYS · FOLLOWS")}</p>
        <h1>{translate(title)}</h1>
        <p className="page-description">{translate(description)}</p>
      </div>
      <span className="page-symbol" aria-hidden="true">
        {icon}
      </span>
    </header>
  );
}

/** The controls panel's heading with "Compte TikTok :" and the streamer, or "Non connecté". */
export function FollowControlsHead({ title, streamer, streamerTestid }: { title: string; streamer: string; streamerTestid?: string }) {
  return (
    <div className="follow-controls-head">
      <h2>{translate(title)}</h2>
      <p className="follow-account">
        {translate("Compte TikTok :")}{" "}
        {streamer ? <strong data-testid={streamerTestid}>{`@${streamer}`}</strong> : <span className="muted">{translate("Non connecté")}</span>}
      </p>
    </div>
  );
}
