// The journal scenario: the journal is a window of its own, opened once,
// fed in real time, closed without disturbing the studio and reopened with
// the engine's whole history. The journal window reports what it shows with
// "journal:smoke" (its hook in the journal window).
import { engineRequest, invokeCommand, listenEvent, type JsonValue } from "../../app/bridge";
import { translate } from "../../app/i18n/language";
import type { Snapshot } from "../../app/studio/types";
import type { ScenarioContext } from "./context";
import { asJson, byTestId, waitUntil } from "./helpers";

const TIMEOUT = "Le journal n’a pas répondu dans le délai prévu.";
const LIMIT_MS = 10_000;
const PAUSE_MS = 30;

interface JournalPayload {
  texts: string[];
  sidebar: boolean;
  heading: string;
  content_height: number;
  scroll_width: number;
  viewport_width: number;
  native_rejections: number;
  [member: string]: JsonValue;
}

interface ToolStatus {
  engine_closing: boolean;
  engine_running: boolean;
  journal_count: number;
  main_alive: boolean;
}

const status = (action: "status" | "close" | "emit") => invokeCommand<ToolStatus>("smoke_journal", { action });
const wait = <T>(probe: () => T | null | undefined | false | Promise<T | null | undefined | false>) =>
  waitUntil(TIMEOUT, LIMIT_MS, PAUSE_MS, probe);

export async function journalScenario(_ctx: ScenarioContext): Promise<JsonValue> {
  let latest: JournalPayload | null = null;
  const stop = await listenEvent<JournalPayload>("journal:smoke", ({ payload }) => {
    if (payload && Array.isArray(payload.texts)) latest = payload;
  });
  const current = (): JournalPayload | null => latest;
  try {
    const opener = byTestId<HTMLButtonElement>("open-journal");
    const navJournal = Array.from(document.querySelectorAll("nav button")).some(
      (button) => (button.textContent ?? "").trim() === "Journal",
    );
    if (!opener || document.querySelector(".log-panel") || navJournal) {
      throw new Error("Le journal est encore intégré à la page principale ou son bouton manque.");
    }
    opener.click();

    const first = await wait(() => {
      const payload = current();
      return payload && payload.texts.length > 0 && payload.native_rejections === 7 ? payload : null;
    });
    if (
      first.sidebar ||
      first.heading !== translate("Journal de session") ||
      first.content_height < 100 ||
      first.scroll_width > first.viewport_width
    ) {
      throw new Error("La fenêtre du journal ne présente pas la mise en page attendue.");
    }

    await invokeCommand("open_journal");
    const single = await status("status");
    if (single.journal_count !== 1) throw new Error("Plusieurs fenêtres du journal ont été ouvertes.");

    await status("emit");
    const realtime = await wait(() => {
      const payload = current();
      return payload && payload.texts.some((text) => text.includes("Journal smoke")) ? payload : null;
    });

    await status("close");
    const afterClose = await waitUntil("Le journal ne se ferme pas.", LIMIT_MS, PAUSE_MS, async () => {
      const answer = await status("status");
      return answer.journal_count === 0 ? answer : null;
    });
    if (!afterClose.main_alive || !afterClose.engine_running || afterClose.engine_closing) {
      throw new Error("Fermer le journal a interrompu l’application.");
    }

    const snapshot = await engineRequest<Snapshot>({ operation: "snapshot", data: {} });
    const history = (snapshot.logs ?? []).map((entry) => translate(entry.text));
    latest = null;
    await invokeCommand("open_journal");
    const reopened = await wait(() => {
      const payload = current();
      return payload && payload.texts.length > 0 ? payload : null;
    });
    if (!history.every((text) => reopened.texts.includes(text))) {
      throw new Error("L’historique du moteur a été perdu à la réouverture.");
    }

    return asJson({
      first,
      realtime: realtime.texts.length > 0,
      single_window: true,
      after_close: afterClose,
      reopened: true,
      history_preserved: true,
    });
  } finally {
    await stop();
  }
}
