// Breadcrumb and the two status pills of the live and the TikTok account.
import { Fragment } from "react";
import { ChevronRight } from "lucide-react";
import { trustedAvatarUrl } from "../app/avatar-url";
import { translate } from "../app/i18n/language";
import type { AuthState } from "../app/studio/types";
import { AccountAvatar } from "../app/ui/AccountAvatar";
import { breadcrumb, type PageId } from "./navigation";

export interface TopBarProps {
  page: PageId;
  auth: AuthState;
  connected: boolean;
  connecting: boolean;
  closing: boolean;
  hasTikTokIdentity: boolean;
  tiktokUsername: string;
}

function liveText({ closing, connected, connecting }: TopBarProps): string {
  if (closing) return translate("Fermeture…");
  if (connected) return translate("LIVE CONNECTÉ");
  if (connecting) return translate("CONNEXION EN COURS");
  return translate("PAS EN LIVE");
}

export function TopBar(props: TopBarProps) {
  const { page, auth, connected, hasTikTokIdentity, tiktokUsername } = props;
  const identityClasses = ["session-pill", "account-indicator"];
  if (hasTikTokIdentity) identityClasses.push("online", "account-profile-pill");
  return (
    <header className="topbar">
      <div className="breadcrumb">
        <span>Studio </span>
        {breadcrumb(page).map((item, index, all) => (
          <Fragment key={item}>
            <ChevronRight size={14} aria-hidden="true" />
            <span className={index === all.length - 1 ? "crumb current" : "crumb"}>{translate(item)}</span>
          </Fragment>
        ))}
      </div>
      <div className="status-pills" role="group" aria-label={translate("État du compte et du live")}>
        <span className={connected ? "session-pill online" : "session-pill"} data-testid="live-status">
          <span className="pill-dot" aria-hidden="true" />
          {liveText(props)}
        </span>
        {hasTikTokIdentity ? (
          <span
            className={identityClasses.join(" ")}
            data-testid="tiktok-identity-status"
            role="status"
            title={translate("Compte TikTok connecté : @{0}", { 0: tiktokUsername })}
          >
            <AccountAvatar src={trustedAvatarUrl(auth.account?.avatar_url)} className="pill-avatar" />
            <span className="pill-name">@{tiktokUsername}</span>
          </span>
        ) : (
          <span
            className={identityClasses.join(" ")}
            data-testid="tiktok-identity-status"
            role="status"
            title={translate("Connexion à ton compte TikTok")}
          >
            <span className="pill-dot" aria-hidden="true" />
            {translate("Connexion TikTok : ")}
            {translate(auth.status === "connecting" ? "En cours…" : "Non effectuée")}
          </span>
        )}
      </div>
    </header>
  );
}
