// Session resume: a stored TikTok identity stays shown, with its picture,
// while the sign-in server is unreachable or the session has expired, and an
// expired session offers to sign in again.
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import brandSymbol from "../../../app/assets/brand-symbol.svg?no-inline";
import type { JsonValue } from "../../../app/bridge";
import { translate } from "../../../app/i18n/language";
import type { Snapshot } from "../../../app/studio/types";
import { AccountAvatar } from "../../../app/ui/AccountAvatar";
import { authStatusBadges } from "../../../pages/AccountPanel";
import type { ScenarioContext } from "../context";
import { asJson, byTestId, waitUntil } from "../helpers";
import { readSnapshot } from "./settings-shared";

const LIMIT_MS = 8000;
const PAUSE_MS = 30;
const ACCOUNT = "@creator";

type Probe<T> = () => T | null | undefined | false | Promise<T | null | undefined | false>;
const wait = <T>(probe: Probe<T>) => waitUntil("Réglage de connexion automatique : délai dépassé.", LIMIT_MS, PAUSE_MS, probe);
const waitAvatar = <T>(probe: Probe<T>) => waitUntil("Photo du compte : délai dépassé.", LIMIT_MS, PAUSE_MS, probe);

function identityPill(): HTMLElement | null {
  const pill = byTestId("tiktok-identity-status");
  return pill && (pill.textContent ?? "").includes(ACCOUNT) ? pill : null;
}

function loadedImage(root: HTMLElement, src: string): HTMLImageElement | null {
  const image = root.querySelector("img");
  return image && image.getAttribute("src") === src && image.complete && image.naturalWidth > 0 ? image : null;
}

/** The account picture in a throw-away element: loads, falls back on error, reloads on a new address. */
export async function avatarCheck(): Promise<JsonValue> {
  const holder = document.createElement("div");
  holder.style.position = "fixed";
  holder.style.left = "-200px";
  document.body.append(holder);
  const root = createRoot(holder);
  try {
    const show = (src: string) => root.render(createElement(AccountAvatar, { src }));
    show(brandSymbol);
    const first = await waitAvatar(() => loadedImage(holder, brandSymbol));
    const referrer = first.referrerPolicy;
    first.dispatchEvent(new Event("error"));
    await waitAvatar(() => !holder.querySelector("img") && holder.querySelector("svg"));
    const updated = `${brandSymbol}?updated=1`;
    show(updated);
    await waitAvatar(() => loadedImage(holder, updated));
    show("");
    await waitAvatar(() => !holder.querySelector("img") && holder.querySelector("svg"));
    return {
      loaded: true,
      fallback_on_error: true,
      updated_source_loaded: true,
      missing_photo_fallback: true,
      no_referrer: referrer === "no-referrer",
    };
  } finally {
    root.unmount();
    holder.remove();
  }
}

function reconnectButton(): HTMLButtonElement | null {
  const label = translate("Se reconnecter avec TikTok");
  return (
    Array.from(document.querySelectorAll<HTMLButtonElement>(".account-actions button")).find(
      (button) => (button.textContent ?? "").trim() === label,
    ) ?? null
  );
}

export async function sessionResumeScenario(ctx: ScenarioContext): Promise<JsonValue> {
  ctx.setPage("account");
  const read = await readSnapshot();
  const pill = await wait(() => identityPill());
  if (!pill.querySelector(".account-avatar")) {
    throw new Error("Le compte connecté doit afficher sa photo et son pseudo.");
  }

  const avatar = await avatarCheck();

  const recovery: { [status: string]: JsonValue } = {};
  try {
    for (const status of ["unavailable", "expired"] as const) {
      const copy: Snapshot = { ...read, auth: { ...read.auth, status } };
      ctx.setSnapshot(copy);
      // The account page shows the status once the copy is rendered.
      const shown = translate(authStatusBadges[status].label);
      await waitUntil("L'identité a disparu pendant la reprise.", LIMIT_MS, PAUSE_MS, () => {
        const badge = document.querySelector(".account-panel .status-badge");
        return identityPill() && badge && (badge.textContent ?? "").trim() === shown;
      });
      if (status === "expired") {
        const button = reconnectButton();
        if (!button || button.disabled) throw new Error("Action de reprise incorrecte.");
      }
      recovery[status] = true;
    }
  } finally {
    ctx.setSnapshot(read);
    ctx.setReportSnapshot(read);
  }

  const indicators = Array.from(document.querySelectorAll(".account-indicator"), (element) => ({
    text: (element.textContent ?? "").trim(),
    success: element.classList.contains("online"),
  }));
  return asJson({ indicators_after: indicators, avatar, recovery });
}
