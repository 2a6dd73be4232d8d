// The follow editors' own exercises, each played inside its window once the
// editor is loaded: the settings are changed through the controls, the
// preview frame is checked for what they should do to the overlay page, the
// engine for what it kept, and the protected link for its shape and its
// stability. The main window (follow-windows.ts) awaits their ":smoke" events.
import { invokeCommand, type JsonValue } from "../../app/bridge";
import { OVERLAY_HOST } from "../../app/deployment";
import { normalizeLastFollow } from "../overlay-editors/follows/last-follow-model";
import {
  bannerText,
  canvasHasInk,
  catalogIds,
  catalogPairs,
  chooseFiles,
  clickEnabled,
  copyRefused,
  forgedLinks,
  frameDocument,
  missingFont,
  optionPairs,
  sameList,
  setControl,
  solidPng,
} from "./editor-steps-c";
import { answerConfirmation, byTestId, frames, nextFrame, waitUntil } from "./helpers";
import { checkViewLayouts } from "./layout";

export const followEditorsBuilt = true;

const PAUSE_MS = 30;
const LIMIT_MS = 20_000;

type Reply = Record<string, unknown>;
const record = (value: unknown): Reply =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Reply) : {};

const check = (holds: boolean, text: string): void => {
  if (!holds) throw new Error(text);
};

// Elements of the preview frames belong to another realm: no instanceof here.
const shown = (element: Element | null | undefined): boolean =>
  element !== null && element !== undefined && !(element as HTMLElement).hidden && element.getClientRects().length > 0;

// ---------------------------------------------------------------- last follow

const followRequest = (data: Reply) => invokeCommand<JsonValue>("follow_request", { data }).then(record);

export async function exerciseFollowEditor(): Promise<JsonValue> {
  let phase = "editor";
  const buttons = ["follow-issue", "follow-copy", "follow-revoke", "follow-test", "follow-clear"];
  const timedOut = () => {
    const frame = frameDocument("follow-frame");
    return `Follow verification timed out: ${JSON.stringify({
      phase,
      editor_ready: byTestId("follow-editor")?.dataset.ready === "true",
      preview_username: frame?.getElementById("username")?.textContent ?? null,
      error: bannerText("error"),
      notice: bannerText("success"),
      buttons: buttons.map((id) => ({ id, disabled: byTestId<HTMLButtonElement>(id)?.disabled ?? null })),
      link_present: (byTestId<HTMLTextAreaElement>("follow-link")?.value ?? "") !== "",
    })}`;
  };
  const wait = <T>(step: string, probe: () => T | null | undefined | false | Promise<T | null | undefined | false>) => {
    phase = step;
    return waitUntil("", LIMIT_MS, PAUSE_MS, probe).catch((failure: unknown) => {
      if (failure instanceof Error && failure.message === "") throw new Error(timedOut());
      throw failure;
    });
  };
  const frame = () => frameDocument("follow-frame");
  const inFrame = (id: string) => frame()?.getElementById(id) ?? null;
  const editor = () => byTestId("follow-editor");
  const saved = () => editor()?.dataset.saved === "true";
  const link = () => byTestId<HTMLTextAreaElement>("follow-link")?.value ?? "";
  const set = (step: string, key: string, value: string | number) => wait(step, () => setControl(`follow-${key}`, value));

  // 1. The window, its account and the demo follower of the preview.
  await wait("ready", () => editor()?.dataset.ready === "true" && frame());
  const context = await followRequest({ action: "context" });
  const first = record(context.settings);
  const restored = first.font === "anton" && first.titleSize === 48;
  check(document.querySelector(".sidebar") === null, "Sidebar in follow window");
  check(byTestId("follow-streamer")?.textContent === "@follows_smoke", "Follow creator is not bound");
  await wait("demo follower", () => inFrame("username")?.textContent === "@ton_viewer");

  // 2. The shared font catalogue, offered and loadable in the page.
  const catalog = catalogPairs();
  for (const id of ["follow-font", "follow-nameFont"]) {
    const select = await wait(id, () => byTestId<HTMLSelectElement>(id));
    check(sameList(optionPairs(select), catalog), "Follow font choices differ from the shared overlay catalog");
  }
  const missing = await missingFont(frame() ?? document);
  if (missing) throw new Error(`Follow shared font did not load: ${missing}`);

  // 3. Appearance through the controls.
  const edits: [string, string | number][] = [
    ["font", "anton"],
    ["nameFont", "caveat"],
    ["titleMotion", "wave"],
    ["nameMotion", "glow"],
    ["avatarMotion", "tilt"],
    ["titleBorderWidth", 1.5],
    ["nameBorderWidth", 1],
    ["ringWidth", 5],
    ["ringColor", "#00aaff"],
    ["titleBorderColor", "#002244"],
    ["particlePreset", "sparkles"],
    ["particleCount", 60],
    ["particleOpacity", 0.7],
    ["previewBackground", "#123456"],
    ["titleSize", 48],
    ["x", 42],
  ];
  for (const [key, value] of edits) {
    await set(`set ${key}`, key, value);
    await nextFrame();
  }
  await wait("title 48 px and saved", () => {
    const title = inFrame("title");
    return title && getComputedStyle(title).fontSize === "48px" && saved();
  });

  // 4. What the page does with them.
  const doc = frame();
  if (!doc) throw new Error(timedOut());
  await wait("particle layer", () => shown(doc.getElementById("particles")));
  const caveat = await doc.fonts.load('700 32px "VEYCaveat"').catch(() => []);
  check(caveat.length > 0 && doc.fonts.check('700 32px "VEYCaveat"'), "Bundled font did not load");
  await wait("preview background", () => getComputedStyle(doc.body).backgroundColor === "rgb(18, 52, 86)").catch(() => {
    throw new Error("Preview background not applied");
  });
  const title = doc.getElementById("title");
  const name = doc.getElementById("username");
  const avatar = doc.querySelector<HTMLElement>(".avatar");
  check(
    title?.dataset.motion === "wave" && name?.dataset.motion === "glow" && avatar?.dataset.motion === "tilt",
    "Animations are not independent",
  );
  check(
    avatar !== null &&
      getComputedStyle(avatar).borderTopColor === "rgb(0, 170, 255)" &&
      title !== null &&
      getComputedStyle(title).getPropertyValue("-webkit-text-stroke-width") === "1.5px",
    "Borders are not applied",
  );
  await wait("particles drawn", () => canvasHasInk(doc.querySelector<HTMLCanvasElement>("#particles")));

  // 5. No follower, then the test follower again.
  await wait("clear", () => clickEnabled("follow-clear"));
  await wait("cleared", () => !shown(inFrame("widget")) && !shown(inFrame("particles")));
  check((inFrame("title")?.textContent ?? "") === "" && (inFrame("username")?.textContent ?? "") === "", "Empty overlay still contains text");
  await wait("test follower", () => clickEnabled("follow-test"));
  await wait("test shown", () => shown(inFrame("widget")) && shown(inFrame("particles")));

  // 6. What the engine kept.
  const load = await followRequest({ action: "load" });
  const kept = record(load.settings);
  check(kept.font === "anton" && kept.titleSize === 48 && kept.x === 42, "Follow preferences lost");

  // 7. A protected link that carries no appearance.
  const before = link();
  await wait("issue", () => clickEnabled("follow-issue"));
  const issued = await wait("issued link", () => link() !== "" && link() !== before && link());
  const address = new URL(issued);
  const keys = Array.from(address.searchParams.keys());
  check(
    address.pathname === "/overlays/last-follow/overlay" && address.searchParams.get("streamer") === "follows_smoke" && keys.length === 2,
    "Wrong protected follow link",
  );
  const appearance = new Set(Object.keys(normalizeLastFollow({})));
  check(keys.every((key) => !appearance.has(key)), "Appearance link differs from editor");
  await set("size 49", "titleSize", 49);
  await wait("saved 49", () => saved());
  await set("size 48", "titleSize", 48);
  await wait("saved 48", () => saved());
  check(link() === issued, "Changing follow settings changed the OBS link");

  // 8. Copying, and the shell refusing forged links.
  await wait("copy", () => clickEnabled("follow-copy"));
  await wait("copied", () => bannerText("success").includes("Lien copi"));
  let nativeRejections = 0;
  for (const forged of forgedLinks(issued, "/overlay")) if (await copyRefused(forged)) nativeRejections += 1;
  check(nativeRejections === 3, "Follow URL validation failed");

  // 9. Revoking and renewing.
  await wait("revoke", () => clickEnabled("follow-revoke"));
  await answerConfirmation(true);
  await wait("revoked", () => link() === "" && byTestId<HTMLButtonElement>("follow-copy")?.disabled === true);
  await wait("renew", () => clickEnabled("follow-issue"));
  const renewed = await wait("renewed link", () => link() !== "" && link());
  check(renewed !== issued, "Wrong protected follow link");
  await wait("test again", () => clickEnabled("follow-test"));
  await wait("test follower shown", () => inFrame("username")?.textContent === "@ton_viewer" && shown(inFrame("widget")));
  check(document.body.scrollWidth <= window.innerWidth, "Follow window overflows horizontally");
  check(shown(inFrame("widget")), "Follow preview missing");

  const layouts = await checkViewLayouts('[data-testid="follow-editor"]');
  return {
    appearance: layouts,
    saved: load as JsonValue,
    restored,
    creator_bound: true,
    native_rejections: nativeRejections,
    renderer_loaded: true,
    revocation_and_renewal: true,
    copied: true,
    viewport: [window.innerWidth, window.innerHeight],
    empty_overlay_hidden: true,
    independent_animations: true,
    particles_rendered: true,
    bundled_fonts: true,
    shared_fonts: catalog.length,
    preview_background: true,
    borders_applied: true,
  };
}

// ---------------------------------------------------------------- follow alerts

const alertRequest = (data: Reply) => invokeCommand<JsonValue>("follow_alert_request", { data }).then(record);

export async function exerciseFollowAlertEditor(): Promise<JsonValue> {
  const wait = <T>(_step: string, probe: () => T | null | undefined | false | Promise<T | null | undefined | false>, limitMs = LIMIT_MS) =>
    waitUntil("", limitMs, PAUSE_MS, probe).catch((failure: unknown) => {
      if (failure instanceof Error && failure.message === "") throw new Error(`Follow alert timeout: ${bannerText("error")}`);
      throw failure;
    });
  const frame = () => frameDocument("alert-frame");
  const inFrame = (id: string) => frame()?.getElementById(id) ?? null;
  const editor = () => byTestId("alert-editor");
  const saved = () => editor()?.dataset.saved === "true";
  const link = () => byTestId<HTMLTextAreaElement>("alert-link")?.value ?? "";
  const set = (key: string, value: string | number) => wait(`set ${key}`, () => setControl(`alert-${key}`, value));

  // 1. The window and what a former run left.
  await wait("ready", () => editor()?.dataset.ready === "true" && frame());
  const context = await alertRequest({ action: "context" });
  const first = record(context.settings);
  const restored =
    first.font === "caveat" &&
    first.before === "Bienvenue" &&
    Array.isArray(first.images) &&
    first.images.length === 2 &&
    first.particlePreset === "confetti" &&
    first.particleCount === 45;
  const startLink = link();

  // 2. Two pictures of one colour each, unless a former run left them.
  if (!restored || document.querySelectorAll(".alert-image-tile").length !== 2) {
    const input = await wait("pictures field", () => {
      const field = byTestId<HTMLInputElement>("alert-images");
      return field && !field.disabled && field;
    });
    chooseFiles(input, [await solidPng(40, 40, "#ff0000", "rouge.png"), await solidPng(40, 40, "#0000ff", "bleu.png")]);
  }
  await wait("two tiles", () => document.querySelectorAll(".alert-image-tile").length === 2 && !byTestId<HTMLInputElement>("alert-images")?.disabled);

  // 3. Text, style, motion and burst.
  const fontSelect = await wait("font", () => byTestId<HTMLSelectElement>("alert-font"));
  check(
    sameList(Array.from(fontSelect.options, (option) => option.value).sort(), catalogIds()),
    "Alert font catalog differs",
  );
  const edits: [string, string | number][] = [
    ["before", "Bienvenue"],
    ["after", "Merci pour ton follow !"],
    ["font", "caveat"],
    ["fontSize", 38],
    ["borderWidth", 3],
    ["borderColor", "#112233"],
    ["textColor", "#ffcc00"],
    ["imageSize", 140],
    ["duration", 2],
    ["motionDuration", 0.1],
    ["enter", "fade"],
    ["exit", "slide-up"],
    ["particlePreset", "confetti"],
    ["particleCount", 45],
    ["particleDuration", 0.6],
  ];
  for (const [key, value] of edits) {
    await set(key, value);
    await nextFrame();
  }
  await wait("saved", () => saved());

  // 4. The preview's transparency checker, and hiding.
  // The preview may still be loading on a busy machine.
  const doc = await wait("preview frame", () => frame());
  await wait("checker", () => getComputedStyle(doc.body).backgroundColor === "rgb(20, 18, 29)").catch(() => {
    throw new Error("Alert preview transparency checker is missing");
  });
  await wait("clear preview", () => clickEnabled("alert-clear-preview"));
  await wait("hidden", () => !shown(inFrame("widget")));

  // 5. Two follows in a row, each with its own burst.
  const canvas = () => doc.getElementById("particles") as HTMLCanvasElement | null;
  const bursts = () => Number(canvas()?.dataset.bursts ?? 0);
  const startBursts = bursts();
  // The page animates only while its frame is in view, as a user watching it has it.
  byTestId("alert-frame")?.scrollIntoView({ block: "center" });
  await frames(2);
  // Watched from now on, every few milliseconds: the moments pass while the checks below run.
  const seen = { expiredWhileFirst: false };
  const watcher = window.setInterval(() => {
    const current = doc.getElementById("widget");
    if (current?.dataset.username === "premier_follow" && shown(current) && bursts() === startBursts + 1 && canvas()?.dataset.active === "0") {
      seen.expiredWhileFirst = true;
    }
  }, 10);
  const target = byTestId<HTMLIFrameElement>("alert-frame")?.contentWindow;
  target?.postMessage({ type: "alert:test", username: "premier_follow" }, window.location.origin);
  target?.postMessage({ type: "alert:test", username: "second_follow" }, window.location.origin);
  const widget = () => doc.getElementById("widget");
  await wait("first alert", () => shown(widget()) && widget()?.dataset.username === "premier_follow");
  const firstImage = widget()?.dataset.image;
  const photo = doc.getElementById("photo") as HTMLImageElement | null;
  await wait("picture loaded", () => photo && photo.complete && photo.naturalWidth > 0);
  await wait("first burst", () => bursts() === startBursts + 1 && canvas()?.dataset.emitted);
  check(bursts() === startBursts + 1 && canvas()?.dataset.emitted === "45", "Follow alert did not emit exactly one burst");
  const text = doc.getElementById("text");
  const style = text ? getComputedStyle(text) : null;
  check(
    text !== null &&
      text.children.length === 0 &&
      text.textContent === "Bienvenue premier_follow Merci pour ton follow !" &&
      style?.getPropertyValue("-webkit-text-stroke-width") === "3px" &&
      style?.color === "rgb(255, 204, 0)",
    "Alert text/style differs",
  );
  check(photo !== null && text !== null && photo.getBoundingClientRect().bottom <= text.getBoundingClientRect().top + 1, "Image is not above text");
  const images = record((await alertRequest({ action: "context" })).settings).images;
  const poolIds: unknown[] = Array.isArray(images) ? images : [];
  check(poolIds.includes(firstImage), "Random image is not from the pool");
  // The burst of 0.6 s ends while the alert of 2 s is still shown.
  try {
    await waitUntil("Queued follow did not receive its own burst", 7000, PAUSE_MS, () =>
      widget()?.dataset.username === "second_follow" && shown(widget()) && bursts() === startBursts + 2,
    );
  } finally {
    window.clearInterval(watcher);
  }
  check(seen.expiredWhileFirst, "Particles did not expire independently of the visible alert");
  await waitUntil("Particles left visible after alert", 7000, PAUSE_MS, () => !shown(widget()) && !shown(canvas()));
  const missing = await missingFont(doc);
  if (missing) throw new Error(`Alert font missing: ${missing}`);

  // 6. What the engine kept, and the hosted link.
  const kept = record((await alertRequest({ action: "context" })).settings);
  const keptAssets = (await alertRequest({ action: "context" })).assets;
  check(
    kept.font === "caveat" && kept.before === "Bienvenue" && Array.isArray(keptAssets) && keptAssets.length === 2,
    "Alert persistence failed",
  );
  check(kept.particlePreset === "confetti" && kept.particleCount === 45 && kept.particleDuration === 0.6, "Particle preferences were not saved");
  if (link() === "") {
    await wait("first link", () => clickEnabled("alert-renew"));
    await wait("first link shown", () => link() !== "");
  }
  const hosted = link();
  const address = new URL(hosted);
  check(
    address.protocol === "https:" &&
      address.host === OVERLAY_HOST &&
      address.pathname === "/overlays/follow-alerts/overlay" &&
      address.searchParams.get("streamer") === "follows_smoke" &&
      Array.from(address.searchParams.keys()).length === 2,
    "Wrong alert URL",
  );
  check(startLink === "" || startLink === hosted, "Changing settings changed the hosted URL");
  // A setting changed while the link exists: the engine keeps the new value
  // and the link stays the one issued.
  await set("fontSize", 39);
  await wait("changed setting saved", async () => saved() && record((await alertRequest({ action: "context" })).settings).fontSize === 39);
  await waitUntil("Changing settings changed the hosted URL", LIMIT_MS, PAUSE_MS, () => link() === hosted);
  await set("fontSize", 38);
  await wait("setting back saved", async () => saved() && record((await alertRequest({ action: "context" })).settings).fontSize === 38);
  await waitUntil("Changing settings changed the hosted URL", LIMIT_MS, PAUSE_MS, () => link() === hosted);

  // 7. Copying, testing the live overlay, and a forged link refused.
  await wait("copy", () => clickEnabled("alert-copy"));
  await wait("copied", () => bannerText("success").includes("Lien copi"));
  const streamer = "follows_smoke";
  await alertRequest({ action: "test", streamer, username: "obs_smoke" });
  await alertRequest({ action: "clear", streamer });
  const forged = new URL(hosted);
  forged.host = "example.com";
  let accepted = true;
  try {
    await invokeCommand("copy_follow_alert_link", { link: forged.href });
  } catch {
    accepted = false;
  }
  check(!accepted, "Invalid alert link accepted");

  // 8. Renewing, revoking, renewing again.
  await wait("renew", () => clickEnabled("alert-renew"));
  await wait("renewed", () => link() !== "" && link() !== hosted);
  await wait("revoke", () => clickEnabled("alert-revoke"));
  await answerConfirmation(true);
  await wait("revoked", () => link() === "");
  await wait("renew again", () => clickEnabled("alert-renew"));
  await wait("renewed again", () => link() !== "");
  await wait("test", () => clickEnabled("alert-test"));
  await wait("test shown", () => shown(widget()));

  return {
    restored,
    appearance: await checkViewLayouts('[data-testid="alert-editor"]'),
    imported_images: 2,
    shared_fonts: catalogIds().length,
    text_and_border: true,
    image_above_text: true,
    queued_and_hidden: true,
    persistence: true,
    hosted_link: true,
    stable_link: true,
    rotation_revocation: true,
    copied: true,
    obs_test: true,
    particle_burst: 45,
    particle_expiration: true,
  };
}
