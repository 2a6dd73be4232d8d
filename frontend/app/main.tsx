import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { isDesktop, invokeCommand } from "./bridge";
import { runFoundationSmoke } from "./foundation-smoke";

function App() {
  return (
    <main style={{ fontFamily: "'Segoe UI', Inter, Arial, sans-serif", padding: 24 }}>
      <h1>Brindle</h1>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

if (isDesktop()) {
  void invokeCommand<boolean>("smoke_mode").then((on) => {
    if (on) void runFoundationSmoke();
  });
}
