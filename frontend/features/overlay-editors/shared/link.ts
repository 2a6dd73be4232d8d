// The protected links of the hosted overlays, built from the engine's link
// objects. The shell checks them again before copying; building them here only
// from well-formed parts means the studio never shows a link the shell refuses.
import { OVERLAY_HOST } from "../../../app/deployment";

export type OverlayScope = "likes-leaderboard" | "top-gifters" | "likes-goals" | "top-gift" | "fusion";

export const INVALID_LINK_TEXT = "Lien d’overlay invalide.";

export const TOKEN_FORM = /^ovl_[A-Za-z0-9_-]{43}$/;
export const STREAMER_FORM = /^[a-z0-9._]{1,64}$/;

export interface OverlayLinkObject {
  overlay_id: string;
  streamer: string;
  token: string;
}

/** True for a reply that has the three members of a link object as texts. */
export function isLinkObject(value: unknown): value is OverlayLinkObject {
  if (!value || typeof value !== "object" || Array.isArray(value)) return false;
  const link = value as Record<string, unknown>;
  return typeof link.overlay_id === "string" && typeof link.streamer === "string" && typeof link.token === "string";
}

/** The browser-source URL of a link object; fails with the invalid-link text. */
export function overlayLinkUrl(link: unknown, scope: OverlayScope, host: string = OVERLAY_HOST): string {
  if (!isLinkObject(link) || link.overlay_id !== scope || !TOKEN_FORM.test(link.token) || !STREAMER_FORM.test(link.streamer)) {
    throw INVALID_LINK_TEXT;
  }
  const query = new URLSearchParams();
  query.append("streamer", link.streamer);
  query.append("token", link.token);
  return `https://${host}/overlays/${scope}/overlay?${query.toString()}`;
}
