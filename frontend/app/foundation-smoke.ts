// The self-test of the shell road itself: the page reaches the bridge, sees its
// window label and language, receives an event, keeps local storage across runs,
// and a frame of another origin cannot reach any command.
import { emitEvent, invokeCommand, listenEventOnce, windowLabel, type JsonValue } from "./bridge";

const STORAGE_KEY = "brindle.smoke-runs";

function foreignFrameProbe(): Promise<string> {
  return new Promise((resolve) => {
    const frame = document.createElement("iframe");
    // Sandboxed without same-origin: the frame runs under an opaque origin.
    frame.setAttribute("sandbox", "allow-scripts");
    frame.style.display = "none";
    frame.src = "/self-test/foreign-frame.html";
    const timer = window.setTimeout(() => resolve("timeout"), 10000);
    window.addEventListener("message", function onMessage(event) {
      if (event.source !== frame.contentWindow || typeof event.data?.probe !== "string") return;
      window.removeEventListener("message", onMessage);
      window.clearTimeout(timer);
      frame.remove();
      resolve(event.data.probe);
    });
    document.body.appendChild(frame);
  });
}

export async function runFoundationSmoke(): Promise<void> {
  const previousRuns = Number(localStorage.getItem(STORAGE_KEY) ?? "0") || 0;
  localStorage.setItem(STORAGE_KEY, String(previousRuns + 1));

  const eventArrived = new Promise<boolean>((resolve) => {
    const timer = window.setTimeout(() => resolve(false), 10000);
    void listenEventOnce("smoke:ping", () => {
      window.clearTimeout(timer);
      resolve(true);
    }).then(() => emitEvent("smoke:ping", { from: windowLabel() }));
  });

  const page = await invokeCommand<string>("smoke_page");
  let unknownCommand = "";
  await invokeCommand("Smoke_Mode").catch((error: unknown) => {
    unknownCommand = String(error);
  });
  const report: Record<string, JsonValue> = {
    event_received: await eventArrived,
    foreign_frame: await foreignFrameProbe(),
    label: windowLabel(),
    language: document.documentElement.lang,
    page,
    previous_runs: previousRuns,
    unknown_command_refused: unknownCommand !== "",
    user_agent_has_webkit: navigator.userAgent.includes("AppleWebKit"),
  };
  await invokeCommand("complete_smoke", { report });
}
