// The live road of the end-to-end driver: the studio signs in through the
// account page (its driver plays the browser and TikTok), then goes live from
// the live page on the feed its driver plays, and reports what the pages
// showed: the verified account, the three services connected, the connection
// duration running, a gift's interaction carried out, and the live stopped.
// The driver checks the rest (the statistics, the points server's viewers).
import { listenEvent, type JsonValue } from "../../app/bridge";
import type { PageId } from "../../pages/navigation";
import { enabledButton, nextFrame, pause, waitFor } from "./helpers";

// Generous: a loaded machine starts the engine, the relay of the sign-in and
// the live slowly.
const DEADLINE_MS = 180_000;
const POLL_MS = 50;

const text = (selector: string): string => document.querySelector(selector)?.textContent?.trim() ?? "";

function serviceStatuses(): Record<string, string> {
  const out: Record<string, string> = {};
  for (const card of document.querySelectorAll<HTMLElement>(".service-card[data-service]")) {
    const status = Array.from(card.classList).find((name) => name.startsWith("status-"));
    out[card.dataset.service ?? ""] = status ? status.slice("status-".length) : "";
  }
  return out;
}

function allConnected(): Record<string, string> | null {
  const statuses = serviceStatuses();
  const names = ["tiktok", "websocket", "api"];
  return names.every((name) => statuses[name] === "connected") ? statuses : null;
}

export async function runLiveRoad(setPage: (page: PageId) => void): Promise<JsonValue> {
  // The journal lines the engine sends, to see the gift's interaction run.
  const journal: string[] = [];
  const stop = await listenEvent<{ kind?: string; entries?: { text?: string }[] }>("engine:event", (record) => {
    if (record.payload?.kind !== "logs") return;
    for (const entry of record.payload.entries ?? []) if (entry.text) journal.push(entry.text);
  });
  try {
    // 1. Sign-in from the account page.
    setPage("account");
    await nextFrame();
    const login = await waitFor("the sign-in button", DEADLINE_MS, POLL_MS, () => enabledButton("tiktok-login"));
    login.click();
    await waitFor("the verified account", DEADLINE_MS, POLL_MS, () => document.querySelector(".account-identity"));
    const account = {
      heading: text(".account-identity h3"),
      handle: text(".account-identity .muted"),
      badge: text(".account-panel .status-badge"),
      message: text(".account-message"),
    };

    // 2. The live, from the live page.
    setPage("live");
    await nextFrame();
    const connect = await waitFor("the connect button", DEADLINE_MS, POLL_MS, () => enabledButton("connect"));
    const connectLabel = connect.textContent?.trim() ?? "";
    connect.click();
    const services = await waitFor("the three services connected", DEADLINE_MS, POLL_MS, allConnected);
    const durationFirst = text(".live-duration strong");
    const durationLater = await waitFor("the duration to run", DEADLINE_MS, POLL_MS, () => {
      const now = text(".live-duration strong");
      return now !== durationFirst ? now : null;
    });
    const heading = text(".connect-panel h2");
    const userField = document.querySelector<HTMLInputElement>(".connect-panel input")?.value ?? "";
    const webhook = await waitFor("a gift's interaction", DEADLINE_MS, POLL_MS, () =>
      journal.find((line) => line.startsWith("Webhook « ") && line.includes("200")),
    );

    // 3. Stopped: the live ends and its statistics are written.
    const stopButton = await waitFor("the stop button", DEADLINE_MS, POLL_MS, () => enabledButton("auto-live-pause"));
    stopButton.click();
    await waitFor("the live to stop", DEADLINE_MS, POLL_MS, () => serviceStatuses().tiktok === "idle");
    // The engine writes the ended live at once; a short pause lets the
    // journal say so before the studio closes.
    await pause(500);
    return {
      account,
      connect_label: connectLabel,
      live_heading: heading,
      services,
      duration: [durationFirst, durationLater],
      webhook_line: webhook,
      user_field: userField,
      journal,
    };
  } finally {
    await stop();
  }
}
