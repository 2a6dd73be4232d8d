// Self-test support of the journal window: in a self-test run that asks for it,
// the window proves it is refused every command a journal may not send, then
// reports what it shows on every change, for the main window's scenario. The
// studio road of the plain run ("live") reads the same reports.
import { useEffect, useState, type RefObject } from "react";
import { emitEvent, invokeCommand } from "../app/bridge";
import { currentLanguage, storedLanguagePreference, useLanguage } from "../app/i18n/language";
import type { LogEntry } from "../app/studio/types";
import { useTheme } from "../app/theme";

const SMOKE_PAGES = new Set(["journal", "settings", "localization", "live"]);

const FORBIDDEN_CALLS: readonly [string, Record<string, unknown>][] = [
  ["engine_request", { operation: "set_settings", data: { auto_connect: true } }],
  ["engine_request", { operation: "auth_logout", data: {} }],
  ["viewer_request", { data: { action: "context" } }],
  ["follow_request", { data: { action: "context" } }],
  ["interaction_file", { action: "import" }],
  ["open_journal", {}],
  ["open_simulation", {}],
];

async function countNativeRejections(): Promise<number> {
  let refused = 0;
  for (const [command, args] of FORBIDDEN_CALLS) {
    try {
      await invokeCommand(command, args);
    } catch (failure) {
      if (String(failure).includes("IPC_FORBIDDEN")) refused += 1;
    }
  }
  return refused;
}

interface JournalSmokeInput {
  desktop: boolean;
  firstSnapshotTaken: boolean;
  loading: boolean;
  entries: readonly LogEntry[];
  listRef: RefObject<HTMLDivElement | null>;
}

export function useJournalSmoke({ desktop, firstSnapshotTaken, loading, entries, listRef }: JournalSmokeInput): void {
  const theme = useTheme();
  const language = useLanguage();
  const [active, setActive] = useState(false);
  const [rejections, setRejections] = useState<number | null>(null);

  useEffect(() => {
    if (!desktop) return;
    let present = true;
    void (async () => {
      try {
        if (!(await invokeCommand<boolean>("smoke_mode"))) return;
        const page = await invokeCommand<string>("smoke_page");
        if (present && SMOKE_PAGES.has(page)) setActive(true);
      } catch {
        // Outside a self-test run nothing is reported.
      }
    })();
    return () => {
      present = false;
    };
  }, [desktop]);

  useEffect(() => {
    if (!active || !firstSnapshotTaken || rejections !== null) return;
    let present = true;
    void countNativeRejections().then((count) => {
      if (present) setRejections(count);
    });
    return () => {
      present = false;
    };
  }, [active, firstSnapshotTaken, rejections]);

  useEffect(() => {
    if (!active || loading) return;
    const frame = requestAnimationFrame(() => {
      const list = listRef.current;
      void emitEvent("journal:smoke", {
        theme,
        locale: currentLanguage(),
        language_preference: storedLanguagePreference(),
        color_scheme: getComputedStyle(document.documentElement).colorScheme,
        heading: document.querySelector("h1")?.textContent ?? "",
        texts: Array.from(document.querySelectorAll(".log-line .log-text"), (line) => line.textContent ?? ""),
        sidebar: document.querySelector(".sidebar") !== null,
        content_height: list ? list.getBoundingClientRect().height : 0,
        scroll_width: document.body.scrollWidth,
        viewport_width: window.innerWidth,
        native_rejections: rejections ?? 0,
      }).catch(() => undefined);
    });
    return () => cancelAnimationFrame(frame);
  }, [active, loading, entries, theme, language, rejections, listRef]);
}
