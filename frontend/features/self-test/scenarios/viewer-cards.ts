// The viewer cards scenario: the cards editor reached from the Special gallery,
// its settings driven through the controls, the card page of the preview
// frame checked through the state it exposes, the Univers preview with its
// video and volume, the protected link, imports and what the engine kept.
import { engineRequest, type JsonValue } from "../../../app/bridge";
import type { Scenario } from "../context";
import { bannerText, clickEnabled, copyRefused, forgedLinks, setChecked, setControl } from "../editor-steps-c";
import { answerConfirmation, byTestId, frames, nextFrame, pause, waitUntil } from "../helpers";
import { checkViewLayouts } from "../layout";

const LIMIT_MS = 15_000;
const PAUSE_MS = 35;
const STREAMER = "cards_smoke";
const VOLUME_KEY = "brindle.cards-universe.volume.v1";

interface PhaserText {
  name: string;
  text: string;
  style: { fontFamily: string; color: string };
}
interface CardsOverlay {
  game: { textures: { exists(key: string): boolean }; loop: { running: boolean; sleeping?: boolean } };
  scene: { card?: { list: PhaserText[] } | null } | null;
  settings: Record<string, string | number>;
  effects: Record<string, unknown>;
}
interface UniverseState {
  phase: string;
  currentTime: number;
  duration: number;
  paused: boolean;
  ended: boolean;
  muted: boolean;
  volume: number;
  frameWidth: number;
  frameHeight: number;
  vfx: { running: boolean; frames: number; particleLimit: number; maxEdge: number };
  portrait: { opacity: number; orbitTime: number; loaded: boolean; running: boolean; diameter: number; center: number[] };
  stats: { active: boolean; key: string | null; value: string; end: number };
}
interface UniversePreview {
  state: UniverseState;
}
type CardsWindow = Window & { cardsOverlay?: CardsOverlay; cardsUniversePreview?: UniversePreview | null };

const check = (holds: boolean, text: string): void => {
  if (!holds) throw new Error(text);
};

const record = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

/** The highest RMS level the video's sound reaches within `limitMs` (3 s at least), through a silent audio graph. */
async function audibleLevel(view: Window | null | undefined, video: HTMLVideoElement | null, limitMs: number): Promise<number> {
  const Context = (view as (Window & { AudioContext?: typeof AudioContext }) | null | undefined)?.AudioContext;
  if (!Context || !video) return 0;
  const context = new Context();
  try {
    const source = context.createMediaElementSource(video);
    const analyser = context.createAnalyser();
    analyser.fftSize = 2048;
    const silence = context.createGain();
    silence.gain.value = 0;
    source.connect(analyser);
    analyser.connect(silence);
    silence.connect(context.destination);
    await context.resume().catch(() => undefined);
    const samples = new Float32Array(analyser.fftSize);
    let highest = 0;
    const until = Date.now() + Math.max(3000, limitMs);
    while (Date.now() < until && highest <= 0.001) {
      analyser.getFloatTimeDomainData(samples);
      let sum = 0;
      for (const sample of samples) sum += sample * sample;
      highest = Math.max(highest, Math.sqrt(sum / samples.length));
      await pause(35);
    }
    return highest;
  } catch {
    return 0;
  }
}

export const viewerCardsScenario: Scenario = async () => {
  const frameWindow = () => byTestId<HTMLIFrameElement>("cards-frame")?.contentWindow as CardsWindow | null | undefined;
  const overlay = () => frameWindow()?.cardsOverlay ?? null;
  const universe = () => frameWindow()?.cardsUniversePreview ?? null;
  const panel = () => byTestId("cards-panel");
  const nameText = () => overlay()?.scene?.card?.list.find((child) => child.name === "viewer-name") ?? null;
  let step = "opening";
  const timedOut = () => {
    const state = overlay();
    return `Cards verification timed out: ${JSON.stringify({
      step,
      ready: panel()?.dataset.ready === "true",
      alert: bannerText("error"),
      frame: byTestId("cards-frame") !== null,
      canvas: frameWindow()?.document.querySelector("canvas") !== null && frameWindow() !== undefined,
      renderer: state ? String(state.effects.renderer ?? "") : null,
      settings: state ? state.settings : null,
      viewer: nameText()?.text ?? null,
      universe: universe()?.state ?? null,
    })}`;
  };
  const wait = <T>(probe: () => T | null | undefined | false | Promise<T | null | undefined | false>, limitMs = LIMIT_MS) =>
    waitUntil("", limitMs, PAUSE_MS, probe).catch((failure: unknown) => {
      if (failure instanceof Error && failure.message === "") throw new Error(timedOut());
      throw failure;
    });
  const set = (key: string, value: string | number) => wait(() => setControl(`cards-${key}`, value));
  const saved = () => panel()?.dataset.saved === "true";
  const link = () => byTestId<HTMLTextAreaElement>("cards-link")?.value ?? "";
  const navButton = (page: string) => byTestId<HTMLButtonElement>(`nav-${page}`);

  const openEditor = async () => {
    // The navigation group's own animations end before its buttons are used.
    await Promise.all(
      Array.from(document.querySelectorAll(".sidebar *"))
        .flatMap((element) => element.getAnimations())
        .filter((animation) => animation.effect?.getTiming().iterations !== Infinity)
        .map((animation) => animation.finished.catch(() => undefined)),
    );
    await wait(() => navButton("special") && !navButton("special")?.closest("[inert]"));
    navButton("special")?.click();
    await wait(() => clickEnabled("cards-open"));
    await wait(() => panel()?.dataset.ready === "true" && overlay()?.scene);
  };

  // Opening, and the place of Cards in the navigation.
  step = "Opening, and the place of Cards in the navigation";
  await wait(() => byTestId("cards-open"));
  await openEditor();
  check(navButton("cards") === null, "Cards must be a Special gallery tile, not a sidebar entry.");
  const group = navButton("overlays");
  const special = navButton("special");
  const region = group ? document.getElementById(group.getAttribute("aria-controls") ?? "") : null;
  const crumbs = Array.from(document.querySelectorAll(".breadcrumb .crumb"), (crumb) => crumb.textContent ?? "");
  check(
    group?.getAttribute("aria-expanded") === "true" &&
      region !== null &&
      special !== null &&
      region.contains(special) &&
      crumbs.includes("Overlays") &&
      crumbs.includes("Special"),
    "Cards must belong to Special inside the expanded Overlays group.",
  );
  group?.click();
  await frames(2);
  check(byTestId("cards-frame") !== null && byTestId("cards-panel") !== null, "Collapsing the navigation must preserve the cards preview.");
  group?.click();
  await frames(2);
  check(byTestId("cards-panel") !== null, "Opening a menu group must not navigate away from the page.");

  // The renderer's font and textures.
  step = "The renderer's font and textures";
  const doc = frameWindow()?.document;
  await wait(() => nameText());
  check(nameText()?.style.fontFamily === "Barlow" && doc?.fonts.check("700 50px Barlow") === true, "Cards renderer did not use the shared Barlow font");
  const textures = ["Card_BGDiamond.png", "Card_BGGold1.png"];
  const missingTextures = textures.filter((key) => !overlay()?.game.textures.exists(key));
  if (missingTextures.length) throw new Error(`Missing Gold or Diamond texture: ${missingTextures.join(", ")}`);

  // Layout and card types through the controls.
  step = "Layout and card types through the controls";
  await set("x", 42);
  await set("scale", 0.85);
  await set("duration", 1);
  const streamerShown = byTestId("cards-streamer");
  check(
    streamerShown !== null && !(streamerShown instanceof HTMLInputElement) && streamerShown.textContent === `@${STREAMER}`,
    "Creator streamer must be displayed from the connected account.",
  );
  await set("type", "water");
  await wait(() => setChecked("cards-gold", true));
  await wait(() => overlay()?.settings.x === 42 && nameText()?.text === STREAMER);
  await wait(() => setChecked("cards-diamond", true));
  await set("diamondFacetIntensity", 210);
  await set("diamondFacetSpeed", 135);
  await set("diamondGlow", 62);
  await set("diamondTextColor", "#123456");
  check(byTestId<HTMLInputElement>("cards-gold")?.checked === false, "Gold must be disabled for Diamond.");
  await wait(() => nameText()?.style.color === "#123456" && overlay()?.effects.diamondFrame === true);
  await wait(() => saved());

  // The protected link.
  step = "The protected link";
  // A new link: one left by a former run (or a former page of this run) must be replaced.
  // (The button is enabled once the editor knows the engine's link.)
  const issueButton = await wait(() => {
    const button = byTestId<HTMLButtonElement>("cards-issue");
    return button && !button.disabled && button;
  });
  const formerLink = link();
  issueButton.click();
  const issued = await wait(() => link() !== "" && link() !== formerLink && link());
  const address = new URL(issued);
  check(
    address.searchParams.get("streamer") === STREAMER && Array.from(address.searchParams.keys()).length === 2 && !issued.includes("diamond"),
    "Generated link differs from controls.",
  );
  await set("x", 43);
  await wait(() => saved());
  // The link field is empty while the editor asks the engine for the link
  // again; once it shows one, it must be the same.
  await waitUntil("Changing cards settings changed the OBS link", LIMIT_MS, PAUSE_MS, () => link() === issued);
  await wait(() => clickEnabled("cards-copy"));
  await wait(() => bannerText("success").includes("Lien copi"));
  const forged = forgedLinks(issued);
  let nativeRejections = 0;
  for (const candidate of forged) if (await copyRefused(candidate)) nativeRejections += 1;
  check(nativeRejections === 3, "Native overlay URL validation failed.");
  await wait(() => clickEnabled("cards-test"));
  await wait(() => overlay()?.effects.diamondFrame === true);

  // The Univers preview: its video, frame, effects and volume.
  step = "The Univers preview: its video, frame, effects and volume";
  check(byTestId("cards-universe-volume") === null, "The Univers volume control must be hidden for viewer cards");
  // The preview animates only while it is in view, as it is for a user watching it.
  byTestId("cards-frame")?.scrollIntoView({ block: "center" });
  await frames(2);
  await wait(() => setControl("cards-preview-variant", "universe"));
  const volume = await wait(() => byTestId<HTMLInputElement>("cards-universe-volume"));
  const preview = byTestId("cards-frame")?.closest(".editor-preview");
  const stage = preview?.querySelector(".cards-stage");
  check(
    volume.min === "0" && volume.max === "100" && volume.value === "0" && stage !== null && stage !== undefined &&
      volume.getBoundingClientRect().top >= (stage?.getBoundingClientRect().bottom ?? 0) - 1,
    "Univers volume must default to zero directly below the preview",
  );
  step = "Univers playing";
  // A clip that ran out before it was looked at (a busy machine) is started
  // again with the test button, as a user would.
  const replayIfEnded = () => {
    if (universe()?.state.phase === "ended") clickEnabled("cards-test");
  };
  const playing = await wait(() => {
    replayIfEnded();
    const state = universe()?.state;
    return state && state.phase === "playing" && state.currentTime > 1.1 && state;
  }, 2 * LIMIT_MS);
  check(playing.muted && playing.volume === 0, "Univers volume must default to zero directly below the preview");
  const video = doc?.querySelector<HTMLVideoElement>("#universe-preview video");
  const videoStyle = video ? getComputedStyle(video) : null;
  check(
    videoStyle?.objectFit === "cover" && videoStyle.objectPosition === "50% 0%" && video?.style.width === "1122px" && video?.style.height === "1402px",
    "Univers video must keep its cover size and align to the top",
  );
  const frameImage = doc?.querySelector<HTMLImageElement>('[data-role="universe-frame"]');
  check(frameImage !== null && frameImage !== undefined && new URL(frameImage.src).pathname.endsWith("/universe/frame-v2.png"), "Univers must use the replacement frame");
  // The effects count their frames across plays: on a starved renderer a
  // single play may draw fewer than five.
  await wait(() => {
    replayIfEnded();
    return (universe()?.state.vfx.frames ?? 0) >= 5;
  }, 2 * LIMIT_MS);
  const vfx = universe()?.state.vfx;
  check(
    vfx !== undefined && vfx.frames >= 5 && vfx.maxEdge <= 768 && vfx.particleLimit === 80 && overlay()?.game.loop.running !== true,
    "Univers VFX budget or unused Phaser loop is invalid",
  );
  const portraitEarly = universe()?.state.portrait;
  const timeEarly = universe()?.state.currentTime ?? 0;
  check(portraitEarly !== undefined && (timeEarly >= 5 || portraitEarly.opacity === 0), "Univers portrait must be loaded but invisible before 5 seconds");
  const universeName = doc?.querySelector('[data-role="universe-name"]')?.textContent ?? "";
  check(universeName === STREAMER, "Univers viewer name is missing");

  // The counters of the lower window and the golden insignia of the upper plaque.
  step = "Univers counters";
  const spaced = (text: string | null | undefined) => (text ?? "").replace(/[\s\u202f\u00a0]+/g, " ").trim();
  const statsBox = doc?.querySelector<HTMLElement>('[data-role="universe-stats"]');
  const statLabel = doc?.querySelector<HTMLElement>('[data-role="universe-stat-label"]');
  const statValue = doc?.querySelector<HTMLElement>('[data-role="universe-stat-value"]');
  const centre = (line: HTMLElement) => parseFloat(statsBox?.style.top ?? "0") + line.offsetTop + line.offsetHeight / 2;
  const fits = (line: HTMLElement) => line.scrollWidth <= line.clientWidth + 1;
  check(
    statsBox !== null && statsBox !== undefined && statLabel !== null && statLabel !== undefined && statValue !== null && statValue !== undefined &&
      statLabel.style.fontSize === "92px" && statValue.style.fontSize === "156px" &&
      Math.abs(centre(statLabel) - 1034) <= 1 && Math.abs(centre(statValue) - 1184) <= 1 && fits(statLabel) && fits(statValue),
    "Univers enlarged counters must fit the cleared lower window",
  );
  const insignia = doc?.querySelector('[data-role="universe-insignia-text"]') as SVGTextElement | null | undefined;
  const glyphs = insignia ? insignia.getNumberOfChars() : 0;
  const extents = Array.from({ length: glyphs }, (_, index) => insignia!.getExtentOfChar(index));
  check(
    insignia !== null && insignia !== undefined && glyphs === 4 &&
      extents.every((box) => box.x >= 360 && box.x + box.width <= 762 && box.y >= 60 && box.y + box.height <= 164) &&
      insignia.getRotationOfChar(0) < -5 && insignia.getRotationOfChar(3) > 5,
    "Univers golden 1000 must follow the upper plaque's arch",
  );
  const firstThird = universe()?.state;
  check(
    firstThird !== undefined && (firstThird.currentTime >= firstThird.duration / 3 ||
      (firstThird.stats.key === "likes_count" && spaced(String(firstThird.stats.value)) === "21 540" && firstThird.stats.end === firstThird.duration / 3)),
    "Univers Likes or video-third timing is invalid",
  );

  step = "Univers volume";
  await wait(() => setControl("cards-universe-volume", 37));
  const valueShown = () => byTestId("cards-universe-volume-value")?.textContent ?? "";
  await wait(() => valueShown() === "37 %").catch(() => {
    throw new Error("Univers volume must display its current percentage");
  });
  const beforeVolume = universe()?.state.currentTime ?? 0;
  await wait(() => {
    const state = universe()?.state;
    return state && state.volume === 37 && !state.muted;
  });
  check((universe()?.state.currentTime ?? 0) >= beforeVolume, "Univers volume must apply without replay and persist in card preferences");
  // The sound itself, heard through an audio graph that ends in silence: the
  // video's samples reach an analyser, and a zero gain keeps them from the
  // speakers.
  // The clip's last seconds are silent once it has ended: a clip that ran
  // out meanwhile (a busy machine) plays again first, and is listened to
  // once it has left its start, where the player is still setting up.
  const heard = await wait(() => {
    replayIfEnded();
    const state = universe()?.state;
    return state && state.phase === "playing" && state.currentTime > 0.5 && state.currentTime < state.duration - 3 && state;
  }, 2 * LIMIT_MS);
  const rms = await audibleLevel(
    frameWindow(),
    doc?.querySelector<HTMLVideoElement>("#universe-preview video") ?? null,
    (heard.duration - heard.currentTime) * 1000,
  );
  check(rms > 0.001, "Univers volume must display its current percentage");
  await wait(() => saved());
  const loadedVolume = record(record(await engineRequest({ operation: "card_overlay", data: { action: "load", streamer: STREAMER } })).settings);
  check(loadedVolume.universeVolume === 37, "Univers volume must apply without replay and persist in card preferences");
  await wait(() => setControl("cards-universe-volume", 100));
  await wait(() => universe()?.state.volume === 100);
  await wait(() => setControl("cards-universe-volume", 0));
  await wait(() => universe()?.state.muted === true);
  await wait(() => setControl("cards-universe-volume", 37));
  await wait(() => universe()?.state.volume === 37);

  // The whole clip: Messages, the portrait's fade on the clip's clock, Points
  // to the end. (At normal speed: the preview draws only a few frames a
  // second on a software renderer, too few to sample a faster clip.)
  step = "Univers to the end";
  const seen = {
    messages: false,
    points: false,
    pointsToEnd: true,
    fadeStartedAt: -1,
    fadeEndedBy: -1,
    fadeOffClock: false,
    lastClock: Number.NaN,
    orbit: false,
    last: null as UniverseState | null,
  };
  // A starved renderer draws a frame every second or more, and one play may
  // then show no frame in a third of the clip: what the plays show adds up,
  // over three plays at most.
  const sawEveryPhase = () => seen.messages && seen.points && seen.fadeEndedBy >= 0;
  for (let play = 0; play === 0 || (play < 3 && !sawEveryPhase()); play += 1) {
    await wait(() => clickEnabled("cards-test"));
    await wait(() => {
      replayIfEnded();
      const state = universe()?.state;
      return state && state.phase === "playing" && state.currentTime < 3;
    });
    await waitUntil("", 2 * LIMIT_MS, PAUSE_MS, () => {
      const state = universe()?.state;
      if (!state) return false;
      seen.last = state;
      const time = state.currentTime;
      // Only fresh updates count: the portrait and the counters move on the
      // page's own frames, which a busy machine makes sparse; a value from the
      // clip played before says nothing about this one.
      const clock = state.portrait.orbitTime;
      if (state.phase === "playing" && state.portrait.running && clock !== seen.lastClock && clock <= time + 0.25) {
        seen.lastClock = clock;
        if (state.stats.key === "comments_count" && spaced(String(state.stats.value)) === "342") seen.messages = true;
        if (state.stats.key === "points_balance" && spaced(String(state.stats.value)) === "124 580") seen.points = true;
        if (clock >= (state.duration * 2) / 3 + 0.05 && state.stats.active && state.stats.key !== "points_balance") seen.pointsToEnd = false;
        // Hidden before 5 s of the clip, fading until 6.5 s, then fully shown.
        const opacity = state.portrait.opacity;
        if ((clock < 4.95 && opacity > 0) || (clock >= 6.55 && opacity < 1)) seen.fadeOffClock = true;
        if (opacity > 0 && opacity < 1 && seen.fadeStartedAt < 0) seen.fadeStartedAt = clock - opacity * 1.5;
        if (opacity >= 1 && seen.fadeEndedBy < 0) {
          seen.fadeEndedBy = clock;
          seen.orbit = state.portrait.diameter === 525 && state.portrait.center[0] === 561 && state.portrait.center[1] === 475;
        }
      }
      return state.phase === "ended";
    }).catch(() => {
      throw new Error(timedOut());
    });
  }
  check(seen.messages, "Univers Messages did not replace Likes");
  check(!seen.fadeOffClock && seen.fadeEndedBy >= 6.5, "Univers portrait fade did not follow the video clock");
  check(seen.orbit, "Univers portrait shape, placement or orbit is invalid");
  check(seen.points && seen.pointsToEnd, "Univers Points did not occupy the final third");
  const ended = seen.last;
  check(
    ended !== null && !ended.vfx.running && !ended.portrait.running && !ended.stats.active && ended.frameWidth === 1122 && ended.frameHeight === 1402 &&
      ended.currentTime >= ended.duration - 0.1,
    "Univers was cut short by the generic duration",
  );

  // Test again: the video starts over; then back to the viewer card.
  step = "Test again: the video starts over; then back to the viewer card";
  await wait(() => clickEnabled("cards-test"));
  await wait(() => {
    replayIfEnded();
    const state = universe()?.state;
    return state && state.phase === "playing" && state.currentTime < 3 && state.volume === 37;
  });
  await wait(() => setControl("cards-preview-variant", "viewer"));
  await wait(() => byTestId("cards-universe-volume") === null && universe()?.state.paused === true).catch(() => {
    throw new Error("Leaving Univers must hide the volume control and stop its audio");
  });
  await wait(() => overlay()?.game.loop.running === true).catch(() => {
    throw new Error("Classic renderer did not resume");
  });

  // Imports.
  step = "Imports";
  const settingsBefore = JSON.stringify(overlay()?.settings);
  const foreign = new URL(issued);
  foreign.host = "example.com";
  await set("import-link", foreign.href);
  await wait(() => clickEnabled("cards-import"));
  await wait(() => bannerText("error") !== "");
  await pause(200);
  check(bannerText("error") !== "" && JSON.stringify(overlay()?.settings) === settingsBefore, "Invalid import altered settings.");
  const other = new URL(`https://${address.host}/overlay`);
  for (const [key, value] of Object.entries(overlay()?.settings ?? {})) other.searchParams.set(key, String(value));
  other.searchParams.set("streamer", "other_creator");
  await set("import-link", other.href);
  await wait(() => clickEnabled("cards-import"));
  await wait(() => bannerText("success").includes("import"));
  check(byTestId("cards-streamer")?.textContent === `@${STREAMER}`, "Import changed the connected creator.");
  await wait(() => saved());
  const stored = record(await engineRequest({ operation: "card_overlay", data: { action: "load", streamer: STREAMER } }));
  const storedSettings = record(stored.settings);
  // Every setting of the link, one by one, as the preview applies it and as
  // the engine keeps it; only the creator stays the account's.
  for (const [key, value] of other.searchParams) {
    const expected = key === "streamer" ? STREAMER : value;
    const applied = overlay()?.settings[key];
    if (String(applied) !== expected || String(storedSettings[key]) !== expected) {
      throw new Error(`Import did not keep the setting ${key}: ${JSON.stringify({ link: value, applied, stored: storedSettings[key] ?? null })}`);
    }
  }
  check(
    storedSettings.x === 43 && record(stored.preview).diamond === true && storedSettings.streamer === STREAMER,
    "Preferences were not persisted.",
  );

  // Revoking and renewing.
  step = "Revoking and renewing";
  await wait(() => clickEnabled("cards-revoke"));
  await answerConfirmation(true);
  await wait(() => link() === "");
  await wait(() => clickEnabled("cards-issue"));
  const renewed = await wait(() => link() !== "" && link());
  check(renewed !== issued, "Generated link differs from controls.");
  const sidebar = document.querySelector(".sidebar");
  const topBar = document.querySelector(".topbar");
  const crumbBox = document.querySelector(".breadcrumb")?.getBoundingClientRect();
  const pills = document.querySelector(".status-pills")?.getBoundingClientRect();
  const specialBox = navButton("special")?.getBoundingClientRect();
  const sidebarBox = sidebar?.getBoundingClientRect();
  const topBox = topBar?.getBoundingClientRect();
  const inside = (inner?: DOMRect, outer?: DOMRect) =>
    inner !== undefined && outer !== undefined && inner.left >= outer.left - 1 && inner.right <= outer.right + 1 && inner.top >= outer.top - 1 && inner.bottom <= outer.bottom + 1;
  if (!(inside(specialBox, sidebarBox) && inside(crumbBox, topBox) && crumbBox && pills && crumbBox.right <= pills.left + 1)) {
    throw new Error(`Overlay navigation or breadcrumb is clipped or overlaps: ${JSON.stringify({ specialBox, sidebarBox, crumbBox, pills, topBox })}`);
  }
  const appearance = await checkViewLayouts(".cards-panel");

  // A save under another streamer is bound back to the account when the editor opens again.
  step = "A save under another streamer is bound back to the account when the editor opens again";
  // (An engine that refuses to keep settings for another account leaves nothing to rebind.)
  await engineRequest({
    operation: "card_overlay",
    data: { action: "save", value: { settings: { ...storedSettings, streamer: "old_creator" }, preview: stored.preview } },
  }).catch((failure: unknown) => {
    if (!String(failure instanceof Error ? failure.message : failure).startsWith("[OVERLAY_ACCOUNT]")) throw failure;
  });

  // Leaving before the automatic save keeps the draft; the gallery comes back.
  step = "Leaving before the automatic save keeps the draft; the gallery comes back";
  await set("x", 44);
  await wait(() => clickEnabled("cards-back"));
  await wait(() => byTestId("cards-open") && byTestId("cards-panel") === null).catch(() => {
    throw new Error("Returning from Cards must restore the Special gallery.");
  });
  const galleryAppearance = await checkViewLayouts(".fusion-gallery");
  await wait(() => clickEnabled("cards-open"));
  await wait(() => panel()?.dataset.ready === "true");
  await wait(() => byTestId<HTMLInputElement>("cards-x")?.value === "44").catch(() => {
    throw new Error("Leaving before debounce lost the Cards draft");
  });
  await wait(() => saved());
  await wait(() => clickEnabled("cards-back"));
  await wait(() => clickEnabled("cards-open"));
  await wait(() => panel()?.dataset.ready === "true" && saved());
  const rebound = record(record(await engineRequest({ operation: "card_overlay", data: { action: "load", streamer: STREAMER } })).settings);
  check(rebound.streamer === STREAMER && byTestId("cards-streamer")?.textContent === `@${STREAMER}`, "Persisted old streamer was not rebound to the account.");
  await wait(() => setControl("cards-preview-variant", "universe"));
  await wait(() => byTestId("cards-universe-volume-value")?.textContent === "37 %");
  check(localStorage.getItem(VOLUME_KEY) === null, "Univers volume must apply without replay and persist in card preferences");
  // A volume an older studio left in local storage: while the preferences
  // hold none (0) it becomes theirs, is saved into them, and the key goes.
  await wait(() => setControl("cards-universe-volume", 0));
  await wait(() => byTestId("cards-universe-volume-value")?.textContent === "0 %" && saved());
  await wait(async () => record(record(await engineRequest({ operation: "card_overlay", data: { action: "load", streamer: STREAMER } })).settings).universeVolume === 0);
  localStorage.setItem(VOLUME_KEY, "37");
  await wait(() => clickEnabled("cards-back"));
  await wait(() => clickEnabled("cards-open"));
  await wait(() => panel()?.dataset.ready === "true");
  await wait(() => setControl("cards-preview-variant", "universe"));
  await wait(() => byTestId("cards-universe-volume-value")?.textContent === "37 %" && saved() && localStorage.getItem(VOLUME_KEY) === null).catch(() => {
    throw new Error("Univers volume must apply without replay and persist in card preferences");
  });
  const migrated = record(record(await engineRequest({ operation: "card_overlay", data: { action: "load", streamer: STREAMER } })).settings);
  check(migrated.universeVolume === 37, "Univers volume must apply without replay and persist in card preferences");
  await wait(() => setControl("cards-preview-variant", "viewer"));
  await nextFrame();

  return {
    appearance,
    gallery_appearance: galleryAppearance,
    special_gallery: true,
    gallery_back_preserves_settings: true,
    navigation_draft_preserved: true,
    grouped_navigation: true,
    renderer_loaded: true,
    shared_fonts: true,
    texture_count: textures.length,
    types: byTestId<HTMLSelectElement>("cards-type")?.options.length ?? 0,
    borders: byTestId<HTMLSelectElement>("cards-border")?.options.length ?? 0,
    diamond_text_color: "#123456",
    link: renewed,
    saved: stored as JsonValue,
    copied: true,
    stable_link: true,
    native_rejections: nativeRejections,
    revocation_and_renewal: true,
    animation_finished: true,
    universe_preview: true,
    universe_audio: {
      rms,
      defaultVolume: 0,
      changedVolume: 37,
      maximumVolume: 100,
      mutedAtZero: true,
      replayVolume: 37,
      persistedOnRemount: true,
      migratedLocalVolumeToCloud: true,
      sliderBelowPreview: true,
      stoppedOnViewer: true,
    },
    universe_video: true,
    universe_frame: true,
    universe_vfx: true,
    universe_portrait: { loaded: portraitEarly?.loaded ?? false, fadeStartedAt: seen.fadeStartedAt },
    universe_stats: { likes: "21 540", messages: "342", points: "124 580" },
    universe_stats_layout: true,
    universe_insignia: true,
    invalid_import_rejected: true,
    remount_restored: true,
    streamer_bound_to_account: true,
  };
};

