// Fusion (pages "fusion" and "fusion-remote"): the carousel's three slides get
// ready and are driven by hand without reloading their frames; the full run
// then plays every transition, fits the slides into a smaller carousel, lets
// it rotate by itself, reorders and adds a source, and finds the settings kept
// by the engine and by a reopened editor.
import type { JsonValue } from "../../../app/bridge";
import { FUSION_TRANSITIONS, fusionSources } from "../../overlay-editors/fusion/model";
import type { ScenarioContext } from "../context";
import { byTestId, waiter } from "../helpers";
import { checkViewLayouts } from "../layout";
import {
  click,
  control,
  controlValue,
  copyLink,
  differences,
  ensureLink,
  frameDocument,
  openEditor,
  previewFrame,
  saved,
  setControl,
  setControls,
  storedContext,
} from "../editor-steps";

const TEXT = "Fusion: ";
const wait = waiter(TEXT, 15_000, 40);
const SOURCE_IDS = new Set<string>(fusionSources.map((source) => source.id));

function fail(check: string): never {
  throw new Error(`${TEXT}${check}`);
}

function stage(frame: HTMLIFrameElement): HTMLElement {
  const element = frameDocument(frame).getElementById("stage");
  if (!element) fail("stage missing");
  return element;
}

function slides(frame: HTMLIFrameElement): HTMLElement[] {
  return Array.from(stage(frame).querySelectorAll<HTMLElement>(".slide"));
}

function readySlides(frame: HTMLIFrameElement): HTMLElement[] {
  return slides(frame).filter((slide) => slide.dataset.ready === "true");
}

const active = (frame: HTMLIFrameElement) => stage(frame).dataset.active ?? "";

/** Each slide's child frame and the document it shows, by source. */
function childFrames(frame: HTMLIFrameElement): Map<string, { frame: HTMLIFrameElement; doc: Document | null }> {
  const found = new Map<string, { frame: HTMLIFrameElement; doc: Document | null }>();
  for (const slide of slides(frame)) {
    const child = slide.querySelector("iframe");
    if (child) found.set(slide.dataset.source ?? "", { frame: child, doc: child.contentDocument });
  }
  return found;
}

function sameChildren(before: ReturnType<typeof childFrames>, after: ReturnType<typeof childFrames>): boolean {
  if (before.size !== after.size) return false;
  for (const [id, child] of before) {
    const now = after.get(id);
    if (!now || now.frame !== child.frame || now.doc !== child.doc) return false;
  }
  return true;
}

async function next(frame: HTMLIFrameElement, step: string): Promise<void> {
  const from = active(frame);
  await click(wait, "fusion-next");
  await wait(step, () => active(frame) !== "" && active(frame) !== from);
}

async function openFusion(ctx: ScenarioContext): Promise<HTMLIFrameElement> {
  const editor = await openEditor(wait, ctx.setPage, { page: "special", tile: "fusion-open", editor: "fusion-editor" });
  await control(wait, "fusion-interval");
  return previewFrame(wait, editor);
}

/** Steps 1–2, which both pages play: three ready slides, cycled by hand without restarting them. */
async function manualCycle(ctx: ScenarioContext): Promise<HTMLIFrameElement> {
  ctx.setPage("special");
  await wait("special gallery", () => byTestId("fusion-open"));
  if (!byTestId("cards-open") || byTestId("nav-cards")) throw new Error("Fusion and viewer cards must share the Special gallery");
  const frame = await openFusion(ctx);
  // The slides of the demonstration: the overlays' own pages of this studio.
  await click(wait, "fusion-demo");
  await waiter(TEXT, 30_000, 40)("three slides ready", () => readySlides(frame).length === 3);

  await click(wait, "fusion-pause");
  await wait("paused", () => stage(frame).dataset.paused === "true");
  const before = childFrames(frame);
  await next(frame, "first next");
  await next(frame, "second next");
  if (!sameChildren(before, childFrames(frame))) throw new Error("Child frames were restarted");
  return frame;
}

export async function fusionRemoteScenario(ctx: ScenarioContext): Promise<JsonValue> {
  const frame = await manualCycle(ctx);
  return {
    remote_children_ready: readySlides(frame).length,
    manual_cycle: true,
    stable_frames: true,
    origin: window.location.origin,
  };
}

export async function fusionScenario(ctx: ScenarioContext): Promise<JsonValue> {
  const frame = await manualCycle(ctx);
  const children = childFrames(frame);

  // 4. Every transition, on a smaller and quicker carousel.
  await setControls(wait, "fusion-", [
    ["interval", 1],
    ["transitionDuration", 100],
    ["width", 480],
    ["height", 360],
  ]);
  for (const transition of FUSION_TRANSITIONS) {
    await setControl(wait, "fusion-transition", transition);
    await wait(`transition ${transition}`, () => stage(frame).dataset.transition === transition);
    await next(frame, `next after ${transition}`);
  }

  // 5. The slides fit the carousel; it turns by itself, then stops again.
  await wait("carousel size", () => stage(frame).style.width === "480px" && stage(frame).style.height === "360px");
  const box = stage(frame).getBoundingClientRect();
  for (const slide of slides(frame)) {
    const child = slide.querySelector("iframe")?.getBoundingClientRect();
    if (!child) fail(`no frame in slide ${slide.dataset.source ?? ""}`);
    const inside =
      child.left >= box.left - 1 && child.top >= box.top - 1 && child.right <= box.right + 1 && child.bottom <= box.bottom + 1;
    if (!inside) throw new Error("Child outside carousel");
  }
  await click(wait, "fusion-pause");
  await wait("resumed", () => stage(frame).dataset.paused === "false");
  for (const turn of ["first automatic turn", "second automatic turn"]) {
    const from = active(frame);
    await waiter(TEXT, 5_000, 40)(turn, () => active(frame) !== "" && active(frame) !== from);
  }
  await click(wait, "fusion-pause");
  await wait("paused again", () => stage(frame).dataset.paused === "true");
  if (!sameChildren(children, childFrames(frame))) throw new Error("Child frames were restarted");

  // 6. Order and sources, as the engine keeps them.
  await click(wait, "fusion-up-1");
  await wait("top gifters first", () =>
    (document.querySelector("[data-testid='fusion-order-row']")?.textContent ?? "").includes("Top gifters"),
  );
  await setControl(wait, "fusion-source-top-gift", true);
  await wait("four slides", () => slides(frame).length === 4);
  await saved(wait, "fusion-save-status");
  const stored = await storedContext("fusion_overlay");
  const order = Array.isArray(stored.settings.overlays) ? stored.settings.overlays.join(",") : "";
  const lost = differences({ ...stored.settings, overlays: order }, {
    overlays: "top-gifters,likes-leaderboard,last-follow,top-gift",
    transition: "unroll",
    width: 480,
  });
  if (lost.length > 0) fail(`settings not saved (${lost.join(", ")})`);

  // 7. Layout; only the six overlays are offered and framed.
  const layouts = await checkViewLayouts(".fusion-editor");
  const offered = Array.from(document.querySelectorAll<HTMLElement>("[data-testid^='fusion-source-']"), (element) =>
    (element.dataset.testid ?? "").slice("fusion-source-".length),
  );
  const framed = slides(frame).map((slide) => slide.dataset.source ?? "");
  if ([...offered, ...framed].some((id) => !SOURCE_IDS.has(id))) {
    throw new Error("Interactions projects must not be listed or rendered in Fusion");
  }

  // 8. Copy, leave, reopen.
  await ensureLink(wait, "fusion");
  await copyLink(wait, "fusion-copy", byTestId("fusion-editor") ?? undefined);
  const back = byTestId("fusion-editor")?.querySelector<HTMLButtonElement>(".overlay-toolbar button");
  if (!back) fail("back button missing");
  back.click();
  await wait("gallery", () => !byTestId("fusion-editor") && byTestId("fusion-open"));
  await openFusion(ctx);
  // The reopened editor shows the engine's stored settings once its context arrives.
  await wait("settings on reopening", () => controlValue("fusion-transition") === "unroll" && controlValue("fusion-width") === "480").catch(
    () => fail("settings lost on reopening"),
  );

  return {
    transitions: FUSION_TRANSITIONS.length,
    automatic_rotation: true,
    stable_frames: true,
    fit: true,
    order_saved: true,
    reopened: true,
    copy: true,
    interactions_excluded: true,
    layouts,
  };
}
