// Start-up of every studio window: theme, language, then the window's view.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./i18n/dictionaries";
import "./styles/fonts.css";
import "./styles/app.css";
import { invokeCommand, isDesktop } from "./bridge";
import { initLanguage } from "./i18n/language";
import { initTheme } from "./theme";
import { ConfirmationProvider } from "./ui/confirmation";
import { renderView, viewForHash } from "./views";

initTheme();
initLanguage();

const view = viewForHash(location.hash);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ConfirmationProvider>{renderView(view)}</ConfirmationProvider>
  </StrictMode>,
);

// The shell's own self-test road runs in the main window, engine or not.
if (view === "main" && isDesktop()) {
  void (async () => {
    try {
      if (!(await invokeCommand<boolean>("smoke_mode"))) return;
      if ((await invokeCommand<string>("smoke_page")) !== "live") return;
      const { runFoundationSmoke } = await import("./foundation-smoke");
      await runFoundationSmoke();
    } catch {
      // A self-test that cannot start leaves the studio as it is; the harness times out.
    }
  })();
}
