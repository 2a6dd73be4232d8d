// Likes goals (page "goals"): the demonstration total carries over a reset
// goal and climbs in cumulative steps, the three gauge styles keep the
// percentage centred, the offsets move the heading and the numbers, and the
// engine keeps the settings across a reopening of the editor.
import type { JsonValue } from "../../../app/bridge";
import type { ScenarioContext } from "../context";
import { byTestId, waiter } from "../helpers";
import { checkViewLayouts } from "../layout";
import {
  click,
  control,
  controlValue,
  differences,
  frameDocument,
  openEditor,
  previewFrame,
  saved,
  setControl,
  setControls,
  storedContext,
  watchRenders,
} from "../editor-steps";

const TEXT = "Goals: ";
const wait = waiter(TEXT, 12_000, 40);
const FRAME_TITLES = new Set(["Aperçu Likes Goals", "Likes Goals preview"]);

function fail(check: string): never {
  throw new Error(`${TEXT}${check}`);
}

function goalElement(frame: HTMLIFrameElement): HTMLElement | null {
  return frame.contentDocument?.getElementById("goal") ?? null;
}

/** The gauge's numbers as the preview carries them. */
function gauge(frame: HTMLIFrameElement): { current: string; target: string; completed: string; style: string } {
  const data = goalElement(frame)?.dataset ?? {};
  return { current: data.current ?? "", target: data.target ?? "", completed: data.completed ?? "", style: data.style ?? "" };
}

function translation(element: Element | null): [number, number] | null {
  if (!element) return null;
  const transform = getComputedStyle(element).transform;
  const match = /^matrix\(1, 0, 0, 1, (-?[\d.]+), (-?[\d.]+)\)$/.exec(transform);
  return match ? [Number(match[1]), Number(match[2])] : null;
}

async function openGoals(ctx: ScenarioContext): Promise<HTMLIFrameElement> {
  const editor = await openEditor(wait, ctx.setPage, { page: "likes", tile: "goals-open", editor: "goals-editor" });
  await control(wait, "goals-goal");
  const frame = await previewFrame(wait, editor);
  if (!FRAME_TITLES.has(frame.title)) fail(`preview frame titled "${frame.title}"`);
  await wait("preview shown", () => {
    const goal = goalElement(frame);
    return goal !== null && !goal.hidden;
  });
  return frame;
}

async function styles(frame: HTMLIFrameElement): Promise<number> {
  let checked = 0;
  for (const style of ["glow", "segments", "ring"] as const) {
    await setControl(wait, "goals-style", style);
    await wait(`style ${style}`, () => {
      if (gauge(frame).style !== style) return false;
      const doc = frameDocument(frame);
      const percent = doc.getElementById("percent");
      const home = doc.getElementById(style === "ring" ? "ring-gauge" : "bar-gauge");
      if (!percent || !home || percent.parentElement !== home) return false;
      if (frame.contentWindow?.getComputedStyle(percent).fontSize !== "64px") return false;
      const inner = percent.getBoundingClientRect();
      const outer = home.getBoundingClientRect();
      const dx = inner.left + inner.width / 2 - (outer.left + outer.width / 2);
      const dy = inner.top + inner.height / 2 - (outer.top + outer.height / 2);
      return Math.abs(dx) <= 1 && Math.abs(dy) <= 1;
    });
    checked += 1;
  }
  return checked;
}

export async function likesGoalsScenario(ctx: ScenarioContext): Promise<JsonValue> {
  const frame = await openGoals(ctx);
  const renders = watchRenders(frame, "likes-goals");

  // 1. The demonstration's 6,400 likes: a reset goal carries the surplus, cumulative steps keep the total.
  await setControls(wait, "goals-", [
    ["goal", 10000],
    ["mode", "reset"],
  ]);
  await wait("demonstration total", () => gauge(frame).current === "6400");
  await click(wait, "goals-add");
  await click(wait, "goals-add");
  await wait("reset carry", () => {
    const now = gauge(frame);
    return now.current === "1400" && now.completed === "1";
  });
  await setControl(wait, "goals-mode", "cumulative");
  await wait("cumulative", () => {
    const now = gauge(frame);
    return now.current === "11400" && now.target === "20000";
  });

  // 2. Offsets, percentage, thickness and font.
  await setControls(wait, "goals-", [
    ["titleOffsetX", 37],
    ["titleOffsetY", -12],
    ["countOffsetX", -18],
    ["countOffsetY", 15],
    ["percentSize", 64],
    ["percentColor", "#24e3bf"],
    ["thickness", 8],
    ["font", "bangers"],
  ]);
  const fonts = byTestId<HTMLSelectElement>("goals-font")?.options.length ?? 0;
  if (fonts !== 29) fail("shared font catalogue missing");
  await renders.next(wait, "percentage and font", (message) =>
    message.settings?.percentColor === "#24e3bf" && message.settings?.thickness === 8 && message.settings?.font === "bangers",
  0);
  await wait("percentage colour", () => {
    const percent = frame.contentDocument?.getElementById("percent");
    return percent ? frame.contentWindow?.getComputedStyle(percent).color === "rgb(36, 227, 191)" : false;
  });

  // 3. The three styles.
  const styleCount = await styles(frame);

  // 4. Nothing of the older gauge, and the offsets applied.
  const doc = frameDocument(frame);
  if (doc.querySelector("#caption, .caption, footer, #stars, .stars") || !doc.getElementById("milestone")?.hidden) {
    fail("cumulative decorations remain");
  }
  const offsetsApplied = () => {
    const heading = translation(doc.getElementById("heading"));
    const numbers = translation(doc.getElementById("numbers"));
    return heading?.[0] === 37 && heading[1] === -12 && numbers?.[0] === -18 && numbers[1] === 15;
  };
  if (!offsetsApplied()) fail("offsets missing");

  // 5. Goal, title and colour reach the engine.
  await setControls(wait, "goals-", [
    ["goal", 7000],
    ["title", "My LIVE <3"],
    ["color", "#24e3bf"],
  ]);
  await saved(wait, "goals-save-status");
  await wait("save status", () => /enregistrées|saved/.test(byTestId("goals-save-status")?.textContent ?? ""));
  const expected = { goal: 7000, title: "My LIVE <3", color: "#24e3bf", style: "ring", font: "bangers", titleOffsetX: 37, percentSize: 64 };
  const stored = await storedContext("likes_goals");
  if (differences(stored.settings, { goal: 7000, title: "My LIVE <3", color: "#24e3bf" }).length > 0) fail("settings not saved");

  // 6. Layout, then the editor left and opened again.
  renders.stop();
  const layouts = await checkViewLayouts(".goals-editor");
  const back = byTestId("goals-editor")?.querySelector<HTMLButtonElement>(".overlay-toolbar button");
  if (!back) fail("back button missing");
  back.click();
  await wait("gallery", () => !byTestId("goals-editor") && byTestId("goals-open"));
  await openGoals(ctx);
  const shown = {
    goal: Number(controlValue("goals-goal")),
    title: controlValue("goals-title"),
    color: controlValue("goals-color"),
    style: controlValue("goals-style"),
    font: controlValue("goals-font"),
    titleOffsetX: Number(controlValue("goals-titleOffsetX")),
    percentSize: Number(controlValue("goals-percentSize")),
  };
  const lost = differences(shown, expected);
  if (lost.length > 0) fail(`settings lost on reopening (${lost.join(", ")})`);

  return {
    reset_carry: true,
    cumulative: true,
    styles: styleCount,
    persisted: true,
    layout_controls: true,
    shared_fonts: fonts,
    layouts,
  };
}
