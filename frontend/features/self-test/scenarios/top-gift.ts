// Top gift (page "top-gift"): the title's and the viewer's settings reach the
// preview unclipped, a test sends a new winner with its burst to the preview
// and to the live overlay's state, a settings change does not replay the
// burst, the demonstration gifts show their pictures, and the live preview,
// the test's stop and the link copy work.
import { engineRequest, type JsonValue } from "../../../app/bridge";
import type { ScenarioContext } from "../context";
import { byTestId, waiter } from "../helpers";
import { checkViewLayouts } from "../layout";
import {
  click,
  control,
  controlValue,
  inFrame,
  openEditor,
  previewFrame,
  saved,
  setControl,
  setControls,
  usable,
} from "../editor-steps";

const TEXT = "Top gift: ";
const wait = waiter(TEXT, 12_000, 40);
const STAGE = 640;
// The demonstration's second viewer, who wins the first test.
const TEST_WINNER = "🎮 Max Pixel";
// The engine fixture's live top gift, shown by its sender's nickname.
const LIVE_NICKNAME = "✨ Live";

function fail(check: string): never {
  throw new Error(`${TEXT}${check}`);
}

function styleOf(frame: HTMLIFrameElement, element: Element): CSSStyleDeclaration {
  const view = frame.contentWindow;
  if (!view) fail("preview frame closed");
  return view.getComputedStyle(element);
}

function burstCount(frame: HTMLIFrameElement): number {
  return Number(inFrame(frame, "burst")?.dataset.bursts ?? "0") || 0;
}

function shownName(frame: HTMLIFrameElement): string {
  return inFrame(frame, "username")?.textContent ?? "";
}

function widgetProperty(frame: HTMLIFrameElement, name: string): string {
  return inFrame(frame, "widget")?.style.getPropertyValue(name).trim() ?? "";
}

/** The preview's gift picture, once it shows the given file. */
function giftPicture(frame: HTMLIFrameElement, file: string): boolean {
  const gift = inFrame<HTMLImageElement>(frame, "gift");
  return gift !== null && !gift.hidden && gift.src.endsWith(file) && gift.complete && gift.naturalWidth > 0;
}

interface TopState {
  top?: { isTest?: unknown; image?: unknown; nickname?: unknown } | null;
  testExpiresAt?: unknown;
}

const topState = (streamer: string) =>
  engineRequest<TopState>({ operation: "top_gift_overlay", data: { action: "state", streamer } });

async function titleSettings(frame: HTMLIFrameElement): Promise<boolean> {
  await setControls(wait, "top-gift-", [
    ["titleText", "Mon top gift"],
    ["titleFont", "bangers"],
    ["titleFontSize", 44],
    ["titleColor", "#ffd166"],
    ["titleBorderColor", "#112233"],
    ["titleBorderWidth", 4],
    ["titleOffsetX", 15],
    ["titleOffsetY", -45],
    ["titleMotion", "pulse"],
    ["titleDuration", 1.5],
  ]);
  await wait("title settings", () => {
    const title = inFrame(frame, "title");
    if (!title || title.textContent !== "Mon top gift") return false;
    const style = styleOf(frame, title);
    return (
      style.fontFamily.includes("Bangers") &&
      style.fontSize === "44px" &&
      style.color === "rgb(255, 209, 102)" &&
      style.getPropertyValue("-webkit-text-stroke-width") === "4px" &&
      style.getPropertyValue("-webkit-text-stroke-color") === "rgb(17, 34, 51)" &&
      widgetProperty(frame, "--title-x") === "15px" &&
      widgetProperty(frame, "--title-y") === "-45px" &&
      title.dataset.motion === "pulse" &&
      title.style.getPropertyValue("--duration") === "1.5s"
    );
  });
  return true;
}

/** The title and the user name are drawn whole: no clipping, no ellipsis, room for the stroke, inside the page. */
function checkNotClipped(frame: HTMLIFrameElement): void {
  for (const id of ["title", "username"]) {
    const element = inFrame(frame, id);
    if (!element) fail(`missing ${id}`);
    const style = styleOf(frame, element);
    const stroke = parseFloat(style.getPropertyValue("-webkit-text-stroke-width")) || 0;
    const box = element.getBoundingClientRect();
    const clipped =
      style.overflowX !== "visible" ||
      style.overflowY !== "visible" ||
      style.textOverflow === "ellipsis" ||
      parseFloat(style.paddingLeft) < stroke ||
      box.left < 0 ||
      box.top < 0 ||
      box.right > STAGE ||
      box.bottom > STAGE;
    if (clipped) throw new Error(`Top gift text is clipped: ${id}`);
  }
}

export async function topGiftScenario(ctx: ScenarioContext): Promise<JsonValue> {
  // 1. The editor with its link, and a viewer in the preview.
  const editor = await openEditor(wait, ctx.setPage, { page: "gifts", tile: "top-gift-open", editor: "top-gift-editor" });
  const link = await wait("link", () => byTestId<HTMLTextAreaElement>("top-gift-link")?.value || null);
  await control(wait, "top-gift-titleText");
  const frame = await previewFrame(wait, editor);
  await wait("viewer shown", () => shownName(frame) !== "");
  const persisted =
    controlValue("top-gift-fontSize") === "42" &&
    controlValue("top-gift-titleText") === "Mon top gift" &&
    controlValue("top-gift-titleFont") === "bangers";
  const stored = await engineRequest<{ streamer?: unknown }>({ operation: "top_gift_overlay", data: { action: "context" } });
  const streamer = typeof stored.streamer === "string" ? stored.streamer : "";

  // 2. The built-in galaxy picture, under its title.
  await wait("galaxy picture", () => giftPicture(frame, "preview-galaxy-v1.webp"));
  // On a second run the editor shows the stored title at once, and the
  // preview draws it when the stored settings' render reaches the frame.
  const [title, entry] = await wait("title text missing", () => {
    const shown = inFrame(frame, "title");
    const below = inFrame(frame, "gift-entry");
    return shown && below && shown.textContent === controlValue("top-gift-titleText") ? ([shown, below] as const) : null;
  });
  const titleBox = title.getBoundingClientRect();
  if (titleBox.top + titleBox.height / 2 >= entry.getBoundingClientRect().top) throw new Error("Title must be above gift");

  // 3. Every disclosure open; an empty title takes its place away; the title's settings.
  for (const group of Array.from(editor.querySelectorAll("details"))) group.open = true;
  await setControl(wait, "top-gift-titleText", "");
  await wait("empty title hidden", () => inFrame(frame, "title-position")?.hidden === true);
  const titleApplied = await titleSettings(frame);

  // 4. Nothing clipped.
  checkNotClipped(frame);

  // 5. The viewer's text and the gift's motion; the avatar off.
  await setControls(wait, "top-gift-", [
    ["fontSize", 42],
    ["nameMode", "nickname"],
    ["textBorderWidth", 4],
    ["textOffsetY", 40],
    ["giftMotion", "bouncy"],
    ["particlePreset", "hearts"],
    ["showAvatar", false],
  ]);
  await wait("avatar hidden", () => inFrame(frame, "avatar-position")?.hidden === true);
  await wait("text offset", () => widgetProperty(frame, "--text-y") === "40px");
  await wait("text border", () => {
    const name = inFrame(frame, "username");
    return name !== null && styleOf(frame, name).getPropertyValue("-webkit-text-stroke-width") === "4px";
  });

  // 6. A test: a new winner with a burst, and the test on the live overlay's state.
  const burstsBefore = burstCount(frame);
  await click(wait, "top-gift-test");
  await wait("test winner", () => shownName(frame) === TEST_WINNER && burstCount(frame) > burstsBefore);
  await wait("test sent", () => usable(byTestId("top-gift-test")) !== null && byTestId("top-gift-test-clear") !== null);
  const state = await topState(streamer);
  const expires = typeof state.testExpiresAt === "string" ? Date.parse(state.testExpiresAt) : Number.NaN;
  if (state.top?.isTest !== true || state.top.image !== "./preview-rose-v1.webp" || !(expires > Date.now())) {
    throw new Error("Top gift test was not sent to the server adapter");
  }

  // 7. A settings change without a burst; the gift's motion and pictures.
  const burstsAfterTest = burstCount(frame);
  await setControl(wait, "top-gift-textOffsetX", 10);
  await wait("text offset x", () => widgetProperty(frame, "--text-x") === "10px");
  if (burstCount(frame) !== burstsAfterTest) throw new Error("Settings replayed burst");
  if (inFrame(frame, "gift-motion")?.dataset.motion !== "bouncy") throw new Error("Bouncy animation missing");
  await wait("rose picture", () => giftPicture(frame, "preview-rose-v1.webp"));
  const shownGifts: string[] = [];
  for (const gift of ["lion", "galaxy", "rose"] as const) {
    await setControl(wait, "top-gift-demo-gift", gift);
    await wait(`${gift} picture`, () => giftPicture(frame, `preview-${gift}-v1.webp`));
    shownGifts.push(gift);
  }

  // 8. Saved; the test stopped; the live preview; the link copied.
  await saved(wait, "top-gift-save-status");
  if (!/automatiquement|automatically/.test(byTestId("top-gift-save-status")?.textContent ?? "")) fail("save status");
  await click(wait, "top-gift-test-clear");
  await wait("test stopped", () => byTestId("top-gift-test-clear") === null);
  const cleared = await topState(streamer);
  if (cleared.top?.isTest === true) fail("test still on the live overlay");
  await click(wait, "top-gift-live");
  await wait("live top gift", () => shownName(frame) === LIVE_NICKNAME);
  await click(wait, "top-gift-copy");
  await wait("link copied", () => /copié|copied/.test(byTestId("top-gift-notice")?.textContent ?? ""));
  const layouts = await checkViewLayouts(".top-gift-editor");

  return {
    saved: true,
    persisted_on_restart: persisted,
    name_modes: true,
    offsets: true,
    text_border: true,
    avatar_toggle: true,
    bouncy: true,
    new_winner_burst: true,
    no_burst_on_settings: true,
    live_snapshot: true,
    server_test: true,
    server_test_clear: true,
    native_link: link,
    gift_images: shownGifts,
    gift_selection: true,
    title_settings: titleApplied,
    text_not_clipped: true,
    layouts,
  };
}
