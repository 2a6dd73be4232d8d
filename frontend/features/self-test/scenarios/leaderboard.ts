// The leader boards (pages "likes" and "gifters"): the editor's info side and
// name mode reach the preview without changing the ranking, an overtake moves
// the same row to the top, the board scrolls to its last row, pauses and
// loops, the engine keeps the settings, and the top gifters' editor comes
// back as it was left and shows the live's coins.
import type { JsonValue } from "../../../app/bridge";
import type { PageId } from "../../../pages/navigation";
import { sampleViewers } from "../../overlay-editors/leaderboard/model";
import type { ScenarioContext } from "../context";
import { byTestId, nextFrame, pause, waiter, type Waiter } from "../helpers";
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
  usable,
  watchRenders,
} from "../editor-steps";

interface BoardKind {
  id: "likes" | "gifters";
  operation: string;
  metric: "likes" | "coins";
  page: PageId;
  heading: string;
}

const KINDS: Readonly<Record<BoardKind["id"], BoardKind>> = {
  likes: { id: "likes", operation: "likes_overlay", metric: "likes", page: "likes", heading: "TOP LIKERS" },
  gifters: { id: "gifters", operation: "gifters_overlay", metric: "coins", page: "gifts", heading: "TOP GIFTERS" },
};

// The engine fixture's test viewer and the coins of its one gift.
const FIXTURE_VIEWER = "smoke_viewer";
const FIXTURE_COINS = "55";
// The demo viewer whose row the scenario follows: the one an overtake lifts.
const FOLLOWED = sampleViewers[2];

const TEXT = "Likes: ";
const wait = waiter(TEXT, 10_000, 40);
const longWait = waiter(TEXT, 12_000, 40);

function fail(check: string): never {
  throw new Error(`${TEXT}${check}`);
}

/** Whether a wait comes true in time; a time-out is an answer here, not a failure. */
async function holds(on: Waiter, step: string, probe: () => boolean): Promise<boolean> {
  try {
    await on(step, probe);
    return true;
  } catch {
    return false;
  }
}

function rows(doc: Document): HTMLElement[] {
  return Array.from(doc.querySelectorAll<HTMLElement>("#rows .row"));
}

function rowOf(doc: Document, username: string): HTMLElement | null {
  return rows(doc).find((row) => row.dataset.user === username) ?? null;
}

/** The list's scroll offset, as the page moves it (translate3d of "#rows"). */
function scrollOffset(doc: Document): number {
  const transform = doc.getElementById("rows")?.style.transform ?? "";
  const match = /translate3d\([^,]+,\s*(-?[\d.]+)px/.exec(transform);
  return match ? -Number(match[1]) : 0;
}

function lefts(elements: readonly (Element | null | undefined)[]): number[] {
  return elements.map((element) => element?.getBoundingClientRect().left ?? Number.NaN);
}

function increasing(values: readonly number[]): boolean {
  return values.every((value, index) => Number.isFinite(value) && (index === 0 || value > values[index - 1]));
}

interface RowIdentity {
  element: HTMLElement;
  rank: string;
  metric: string;
}

function identity(doc: Document, kind: BoardKind): RowIdentity | null {
  const element = rowOf(doc, FOLLOWED.username);
  if (!element) return null;
  return {
    element,
    rank: element.querySelector(".rank")?.textContent ?? "",
    metric: element.querySelector(`.${kind.metric}`)?.textContent ?? "",
  };
}

async function infoSides(kind: BoardKind, frame: HTMLIFrameElement, followed: RowIdentity): Promise<string[]> {
  if (controlValue(`${kind.id}-infoSide`) !== "left") fail("legacy info side");
  const seen: string[] = [];
  for (const side of ["left", "right", "left", "right"] as const) {
    await setControl(wait, `${kind.id}-infoSide`, side);
    const doc = frameDocument(frame);
    await wait(`info side ${side}`, () => doc.getElementById("frame")?.dataset.infoSide === side);
    await nextFrame();
    const row = rowOf(doc, FOLLOWED.username);
    const order = lefts([
      row?.querySelector(".rank"),
      row?.querySelector(".avatar"),
      row?.querySelector(".name"),
      row?.querySelector(`.${kind.metric}`),
    ]);
    if (!increasing(side === "left" ? order : [...order].reverse())) fail("incorrect horizontal order");
    const header = doc.querySelector("#frame header");
    const icon = header?.querySelector("span");
    const title = header?.querySelector("strong");
    const [iconLeft, titleLeft] = lefts([icon, title]);
    if (title?.textContent !== kind.heading || !(side === "left" ? iconLeft < titleLeft : iconLeft > titleLeft)) {
      fail("title orientation");
    }
    const now = identity(doc, kind);
    if (!now || now.element !== followed.element || now.rank !== followed.rank || now.metric !== followed.metric) {
      fail("orientation changed ranking or row identity");
    }
    seen.push(side);
  }
  return seen;
}

async function nameModes(kind: BoardKind, frame: HTMLIFrameElement): Promise<string[]> {
  const doc = frameDocument(frame);
  const shown = () => rowOf(doc, FOLLOWED.username)?.querySelector(".name")?.textContent ?? "";
  if (controlValue(`${kind.id}-nameMode`) !== "username" || shown() !== FOLLOWED.username) fail("default username display");
  const seen = ["username"];
  for (const mode of ["nickname", "username", "nickname"] as const) {
    await setControl(wait, `${kind.id}-nameMode`, mode);
    const expected = mode === "nickname" ? FOLLOWED.nickname : FOLLOWED.username;
    await wait(`name mode ${mode}`, () => shown() === expected);
    seen.push(mode);
  }
  return seen;
}

async function overtake(kind: BoardKind, frame: HTMLIFrameElement, followed: RowIdentity): Promise<boolean> {
  await click(wait, `${kind.id}-overtake`);
  const doc = frameDocument(frame);
  const atTop = await holds(wait, "overtake", () => {
    const row = rowOf(doc, FOLLOWED.username);
    if (row !== followed.element || row.style.transform !== "translateY(0px)") return false;
    const computed = getComputedStyle(row).transform;
    return computed === "none" || computed === "matrix(1, 0, 0, 1, 0, 0)";
  });
  if (!atTop) fail("row identity lost during animation");
  return true;
}

interface ScrollResult {
  bottom: boolean;
  pause: boolean;
  loop: boolean;
}

/**
 * The board scrolls down to its last row, pauses there, then starts again
 * from the top. The list is looked at every pause of the wait and each look
 * kept with its time, so the pause at the bottom is measured as the longest
 * stretch of looks that found the list still at its lowest offset.
 */
async function scrolling(frame: HTMLIFrameElement): Promise<ScrollResult> {
  const doc = frameDocument(frame);
  const aligned = () => {
    const list = rows(doc);
    const last = list[list.length - 1];
    const viewport = doc.getElementById("viewport");
    if (!last || !viewport) return false;
    return Math.abs(last.getBoundingClientRect().bottom - viewport.getBoundingClientRect().bottom) <= 2;
  };
  const looks: { at: number; offset: number }[] = [];
  const look = () => {
    const offset = scrollOffset(doc);
    looks.push({ at: performance.now(), offset });
    return offset;
  };
  await wait("scroll past 100 px", () => look() > 100);
  await longWait("scroll to the bottom", () => {
    look();
    return aligned();
  });
  const bottom = Math.max(...looks.map((entry) => entry.offset));
  await waiter(TEXT, 5_000, 40)("scroll back to the top", () => look() < bottom / 4);
  const atBottom = looks.filter((entry) => Math.abs(entry.offset - bottom) < 0.5);
  const still = atBottom.length > 0 ? atBottom[atBottom.length - 1].at - atBottom[0].at : 0;
  if (still < 400) fail("missing pause at the bottom");
  const restart = scrollOffset(doc);
  await waiter(TEXT, 2_000, 40)("scroll down again", () => scrollOffset(doc) > restart);
  return { bottom: true, pause: true, loop: true };
}

/** Leaves the editor with its back button (the first of its toolbar). */
async function leave(kind: BoardKind): Promise<void> {
  const back = byTestId(`${kind.id}-editor`)?.querySelector<HTMLButtonElement>(".overlay-toolbar button");
  if (!back) fail("back button missing");
  back.click();
  await wait("gallery", () => !byTestId(`${kind.id}-editor`) && byTestId(`${kind.id}-open`));
}

function editorReady(kind: BoardKind): () => boolean {
  return () =>
    usable(byTestId(`${kind.id}-font`)) !== null &&
    (byTestId(`${kind.id}-editor`)?.querySelector("fieldset:not(:disabled)") ?? null) !== null;
}

async function leaderBoard(ctx: ScenarioContext, kind: BoardKind): Promise<JsonValue> {
  // 1. The editor, its controls and the 24 demo rows of its preview.
  const editor = await openEditor(wait, ctx.setPage, { page: kind.page, tile: `${kind.id}-open`, editor: `${kind.id}-editor` });
  await wait("settings enabled", editorReady(kind));
  const frame = await previewFrame(wait, editor);
  const renders = watchRenders(frame, kind.id);
  await wait("24 preview rows", () => rows(frameDocument(frame)).length === 24);
  const followed = await wait("followed row", () => identity(frameDocument(frame), kind));

  // 2–4. Info side, name mode, overtake.
  const sides = await infoSides(kind, frame, followed);
  const modes = await nameModes(kind, frame);
  await overtake(kind, frame, followed);

  // 5. A short board that scrolls quickly.
  await setControls(wait, `${kind.id}-`, [
    ["height", 320],
    ["maxViewers", 8],
    ["scrollInterval", 1],
    ["scrollSpeed", 300],
    ["frameOpacity", 0.45],
    ["rowGap", 12],
    ["top2Effect", "sheen"],
  ]);
  await renders.next(wait, "short board", (message) => message.settings?.maxViewers === 8 && message.settings?.rowGap === 12, 0);
  const doc = frameDocument(frame);
  await wait("8 rows", () => rows(doc).length === 8);
  if (doc.querySelector("footer, #range, .range, #total, .total")) fail("obsolete footer remains");
  const scroll = await scrolling(frame);

  // 6. What the engine keeps.
  await saved(wait, `${kind.id}-save-status`);
  const expected = { height: 320, maxViewers: 8, top2Effect: "sheen", nameMode: "nickname", infoSide: "right" };
  const stored = await storedContext(kind.operation);
  const lost = differences(stored.settings, expected);
  if (lost.length > 0) fail(`settings not saved (${lost.join(", ")})`);

  // 7. Layout, copy, and the editor kept while another page shows.
  const layouts = await checkViewLayouts(`.${kind.id}-editor`);
  await ensureLink(wait, kind.id);
  const copied = await copyLink(wait, `${kind.id}-copy`, byTestId(`${kind.id}-editor`) ?? undefined);
  ctx.setPage("live");
  await pause(100);
  ctx.setPage(kind.page);
  await nextFrame();
  const kept = byTestId(`${kind.id}-editor`);
  if (!kept || kept !== editor) fail("editor closed when the page was left");
  renders.stop();

  // 8. The top gifters come back as left and show the live's coins.
  let reopened = false;
  let livePreview = false;
  if (kind.id === "gifters") {
    await leave(kind);
    if (!byTestId("top-gift-open")) throw new Error("Top gift tile missing");
    await click(wait, `${kind.id}-open`);
    await wait("settings enabled again", editorReady(kind));
    if (controlValue(`${kind.id}-infoSide`) !== "right" || controlValue(`${kind.id}-nameMode`) !== "nickname") {
      fail("reopened editor lost its settings");
    }
    reopened = true;
    const again = await previewFrame(wait, `${kind.id}-editor`);
    await click(wait, `${kind.id}-live`);
    await wait("live coins", () => {
      const row = rowOf(frameDocument(again), FIXTURE_VIEWER);
      return row?.querySelector(`.${kind.metric}`)?.textContent === FIXTURE_COINS;
    });
    livePreview = true;
    await click(wait, `${kind.id}-demo`);
    await wait("8 demo rows again", () => {
      const list = rows(frameDocument(again));
      return list.length === 8 && !rowOf(frameDocument(again), FIXTURE_VIEWER);
    });
    await control(wait, `${kind.id}-font`);
  }

  return {
    overtake: true,
    stable_row: true,
    max_viewers: 8,
    scroll_bottom: scroll.bottom,
    scroll_loop: scroll.loop,
    footer_removed: true,
    bottom_pause: scroll.pause,
    name_modes: modes,
    info_sides: sides,
    saved: true,
    layouts,
    copy: copied,
    reopened,
    live_preview: livePreview,
  };
}

export const likesLeaderBoardScenario = (ctx: ScenarioContext) => leaderBoard(ctx, KINDS.likes);
export const giftersLeaderBoardScenario = (ctx: ScenarioContext) => leaderBoard(ctx, KINDS.gifters);
