// Start-up of every studio window: theme, language, then the window's view.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./i18n/dictionaries";
import "./styles/fonts.css";
import "./styles/app.css";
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
