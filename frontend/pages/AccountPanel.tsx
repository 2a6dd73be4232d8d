// "Compte TikTok": sign in with the account whose live the studio follows,
// cancel a sign-in under way, or sign out. Progress arrives with snapshots.
import { LogIn, LogOut, RefreshCw, X } from "lucide-react";
import { trustedAvatarUrl } from "../app/avatar-url";
import { translate } from "../app/i18n/language";
import { AccountAvatar } from "../app/ui/AccountAvatar";
import type { AccountProps } from "./useMainWindow";

type BadgeStyle = "idle" | "waiting" | "connected" | "error";

export const authStatusBadges: Readonly<Record<string, { label: string; style: BadgeStyle }>> = {
  signed_out: { label: "Non connecté", style: "idle" },
  connecting: { label: "Connexion", style: "waiting" },
  connected: { label: "Autorisé", style: "connected" },
  error: { label: "Échec", style: "error" },
  unverified: { label: "À vérifier", style: "waiting" },
  unavailable: { label: "Serveur indisponible", style: "waiting" },
  expired: { label: "Session expirée", style: "error" },
};

export function AccountPanel({ auth, sessionActive, desktop, locked, authAction }: AccountProps) {
  const badge = Object.hasOwn(authStatusBadges, auth.status) ? authStatusBadges[auth.status] : null;
  const account = auth.account ?? null;
  const connecting = auth.status === "connecting";
  const blocked = !desktop || locked || sessionActive;
  const username = account?.username ?? "";
  return (
    <section className="panel account-panel" aria-label={translate("Connexion officielle TikTok")}>
      <div className="panel-head">
        <div>
          <p className="eyebrow">{translate("IDENTITÉ DU CRÉATEUR")}</p>
          <h2>{translate("Connexion avec TikTok")}</h2>
        </div>
        <span className={`status-badge status-${badge?.style ?? "idle"}`}>
          <span className="badge-dot" aria-hidden="true" />
          {badge ? translate(badge.label) : ""}
        </span>
      </div>
      <p className="account-message" role="status">
        {translate(auth.message)}
      </p>
      {account ? (
        <div className="account-identity">
          <AccountAvatar src={trustedAvatarUrl(account.avatar_url)} className="large" />
          <div>
            <h3>{account.display_name !== "" ? account.display_name : username}</h3>
            <p className="muted">@{username}</p>
          </div>
        </div>
      ) : (
        <p className="muted">
          {translate(
            "La connexion s’ouvre dans ton navigateur. Après ton accord, ton identité est vérifiée auprès de TikTok.",
          )}
        </p>
      )}
      <div className="account-actions">
        {!account && !connecting && (
          <button
            type="button"
            className="button primary"
            data-testid="tiktok-login"
            disabled={blocked}
            onClick={() => void authAction("auth_begin")}
          >
            <LogIn size={17} aria-hidden="true" />
            {translate("Se connecter avec TikTok")}
          </button>
        )}
        {connecting && (
          <button type="button" className="button secondary" disabled={locked} onClick={() => void authAction("auth_cancel")}>
            <X size={17} aria-hidden="true" />
            {translate("Annuler la connexion")}
          </button>
        )}
        {account && auth.status === "expired" && (
          <button type="button" className="button primary" disabled={blocked} onClick={() => void authAction("auth_begin")}>
            <RefreshCw size={17} aria-hidden="true" />
            {translate("Se reconnecter avec TikTok")}
          </button>
        )}
        {account && (
          <button type="button" className="button secondary" disabled={blocked} onClick={() => void authAction("auth_logout")}>
            <LogOut size={17} aria-hidden="true" />
            {translate("Déconnecter mon compte")}
          </button>
        )}
      </div>
      {sessionActive && <p className="account-note">{translate("Déconnecte le live avant de modifier ton compte.")}</p>}
    </section>
  );
}
