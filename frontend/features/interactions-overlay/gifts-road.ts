// The interactions overlay's road of the self-test, played with the real
// engine and a local overlay server: a profile of two gift actions (one bonus,
// one malus) is opened as an overlay project through the interactions page's
// own shortcut; the two linked blocks show the gifts' pictures in the tone
// colours; the PNG export goes through the shell (which, in this mode, writes
// it beside the report); the project is published, and a browser outside the
// studio (the harness's, standing in for the broadcasting tool) opens its
// protected link; a block's text is then changed and the hosted picture must
// follow.
//
// The studio and the harness take turns as on the overlay road (console lines
// "ROAD {json}", a key press to go on). The gifts and texts come from local
// storage (key "brindle.smoke-gifts-road").
import { engineRequest, type JsonValue } from "../../app/bridge";
import { translate } from "../../app/i18n/language";
import type { Snapshot } from "../../app/studio/types";
import { asJson, byTestId, nextFrame, typeInto, waitFor as waitUntil } from "../../app/smoke-helpers";
import { newCustomRow, patchRowOverlay } from "../interactions/model";
import type { GiftCatalog, InteractionsModel } from "../interactions/types";
import { turn } from "../overlay-editors/overlay-road";
import type { DesktopSmokeHooks } from "../self-test/context";
import { loadPicture } from "./canvas";
import { fitInCell, layoutBlock, pictureCell } from "./layout";
import { toneColors } from "./linked";
import { ProjectStore } from "./store";
import { CELL, isBlockVisible, type OverlayProject } from "./types";

const SCENARIO_KEY = "brindle.smoke-gifts-road";
// Generous: a busy machine starts the engine slowly, and each turn waits on a
// browser and the overlay server.
const DEADLINE_MS = 240_000;
const POLL_MS = 50;

export interface GiftsRoadScenario {
  /** Names of two catalogue gifts: the bonus action's, then the malus one's. */
  gifts: [string, string];
  labels: [string, string];
  /** The first block's text after the change. */
  changed_text: string;
}

function readScenario(): GiftsRoadScenario {
  const raw = localStorage.getItem(SCENARIO_KEY);
  const parsed = (raw ? JSON.parse(raw) : null) as Partial<GiftsRoadScenario> | null;
  const pair = (value: unknown) => Array.isArray(value) && value.length === 2 && value.every((entry) => typeof entry === "string");
  if (!parsed || !pair(parsed.gifts) || !pair(parsed.labels) || typeof parsed.changed_text !== "string") {
    throw new Error(`No scenario in local storage (${SCENARIO_KEY})`);
  }
  return parsed as GiftsRoadScenario;
}

const waitFor = <T>(what: string, probe: () => T | null | undefined | false | Promise<T | null | undefined | false>) =>
  waitUntil(what, DEADLINE_MS, POLL_MS, probe);

function usable<E extends HTMLButtonElement | HTMLTextAreaElement | HTMLInputElement>(element: E | null): E | null {
  return element && !element.disabled && !element.closest("fieldset:disabled") ? element : null;
}

async function click(id: string): Promise<void> {
  (await waitFor(`the control ${id}`, () => usable(byTestId<HTMLButtonElement>(id)))).click();
  await nextFrame();
}

function panel(): HTMLElement | null {
  const found = byTestId("gifts-panel");
  return found && !found.hidden ? found : null;
}

/** Saved: the store wrote the last change and no part of the editor is busy. */
function editorSaved(): boolean {
  return panel()?.dataset.saved === "true" && document.querySelector("fieldset.gifts-fieldset:disabled") === null;
}

/** The stored workspace, read through a store of its own as another window would. */
async function storedProject(id: string): Promise<OverlayProject> {
  const store = new ProjectStore();
  await store.load();
  const project = store.workspace?.projects.find((entry) => entry.id === id);
  if (!project) throw new Error(`The project ${id} is not in the local store`);
  return project;
}

// Inside the catalogue's gift picture (a box in the gift's colour, with a
// white ribbon down its middle): a point of the box's left half.
const GIFT_SAMPLE = { x: 14 / 48, y: 32 / 48 };

/** Where the export must show each block's first picture in the gift's colour, in project pixels. */
async function samplePoints(project: OverlayProject): Promise<JsonValue> {
  const points = [];
  for (const block of project.blocks.filter(isBlockVisible)) {
    const picture = block.images[0];
    if (!picture) throw new Error(`The block “${block.text}” has no picture`);
    const image = await loadPicture(picture.source);
    const box = layoutBlock(block);
    const cell = pictureCell(box, 0);
    const fit = fitInCell(image.naturalWidth, image.naturalHeight, CELL);
    points.push({
      text: block.text,
      color: block.color,
      x: Math.round(block.x + (cell.x + fit.x + GIFT_SAMPLE.x * fit.width) * block.scale),
      y: Math.round(block.y + (cell.y + fit.y + GIFT_SAMPLE.y * fit.height) * block.scale),
    });
  }
  return points;
}

interface PublicationContext {
  link?: string | null;
  published?: boolean;
  revision?: number;
  sha256?: string;
  width?: number;
  height?: number;
}

const publicationContext = (streamer: string, project: string) =>
  engineRequest<PublicationContext>({ operation: "dynamic_gifts", data: { action: "context", streamer, project } });

function broadcastStatus(): string {
  return byTestId("gifts-broadcast-status")?.textContent ?? "";
}

/** The profile of two gift actions, saved to the engine as the page's autosave would. */
async function linkProfile(scenario: GiftsRoadScenario): Promise<InteractionsModel> {
  const snapshot = await engineRequest<Snapshot>({ operation: "snapshot", data: {} });
  const model = snapshot.interactions as unknown as InteractionsModel;
  // A new profile folder has no region chosen yet: the catalogue is asked for the studio's first one.
  const catalog = await engineRequest<GiftCatalog>({ operation: "gift_catalog", data: { region: model.region || "FR" } });
  const tones = ["bonus", "malus"] as const;
  const rows = scenario.gifts.map((name, i) => {
    const gift = catalog.gifts.find((entry) => entry.name === name);
    if (!gift || gift.image === "") throw new Error(`The catalogue has no picture of ${name}`);
    return patchRowOverlay({ ...newCustomRow(), match: gift.name, giftInfo: gift }, { enabled: true, label: scenario.labels[i], tone: tones[i] });
  });
  return engineRequest<InteractionsModel>({ operation: "interactions", data: { action: "save", profile: model.selected, rows } });
}

export async function runGiftsRoad(hooks: DesktopSmokeHooks): Promise<JsonValue> {
  const scenario = readScenario();
  // Signed out, the publication's host is the self-test's own streamer.
  hooks.setSmokeGifts(true);
  const saved = await linkProfile(scenario);
  const profileId = saved.overlayProfileId ?? "";
  if (profileId === "") throw new Error("The saved profile has no overlay identity");

  // 1. The interactions page's shortcut makes the linked project.
  hooks.setPage("interactions");
  await click("interaction-open-overlay");
  const projectId = await waitFor("the linked project in the editor", () => panel()?.dataset.projectId);
  const blocks = await waitFor("two linked blocks with their gifts' pictures", () => {
    const shown = Array.from(document.querySelectorAll<SVGGElement>('[data-testid="gifts-block"]'));
    const ready = shown.every((block) => Array.from(block.querySelectorAll("image")).some((image) => image.getAttribute("href")?.startsWith("data:image/png;base64,")));
    return shown.length === 2 && ready && editorSaved() ? shown : null;
  });
  const colours = blocks.map((block) => block.querySelector("text")?.getAttribute("fill") ?? "");
  if (colours.join(" ") !== `${toneColors.bonus} ${toneColors.malus}`) throw new Error(`Linked blocks coloured ${colours.join(", ")}`);
  const project = await storedProject(projectId);
  if (project.source?.profileId !== profileId) throw new Error("The project is not linked to the saved profile");

  // 2. The PNG export, written by the shell beside the report.
  await click("gifts-export");
  const notice = await waitFor("the export notice", () => {
    const text = byTestId("gifts-notice")?.textContent ?? "";
    return text.includes(".png") ? text : null;
  });
  const exported = {
    notice,
    width: project.width,
    height: project.height,
    transparent: project.transparent,
    samples: await samplePoints(project),
  };

  // 3. Published: the harness's browser opens the protected link.
  await click("gifts-publish");
  const synced = translate("À jour dans OBS");
  await waitFor("the first publication", () => broadcastStatus() === synced);
  const host = project.broadcast?.streamer ?? (await storedProject(projectId)).broadcast?.streamer ?? "";
  const first = await waitFor("a published context with a link", async () => {
    const context = await publicationContext(host, projectId);
    return context.published && context.link && context.sha256 ? context : null;
  });
  await turn("gifts-published", { link: first.link ?? "", sha256: first.sha256 ?? "", width: project.width, height: project.height });

  // 4. A block's text changes: the publication follows on its own.
  const entry = await waitFor("the first block's entry", () => usable(document.querySelector<HTMLButtonElement>('[data-testid="gifts-block-entry"]')));
  entry.click();
  const field = await waitFor("the block's text field", () => usable(byTestId<HTMLTextAreaElement>("gifts-text")));
  field.focus();
  typeInto(field, scenario.changed_text);
  field.blur();
  await waitFor("the new text to be saved", () => editorSaved() && byTestId<HTMLTextAreaElement>("gifts-text")?.value === scenario.changed_text);
  const next = await waitFor("the changed composition to be published", async () => {
    const context = await publicationContext(host, projectId);
    return broadcastStatus() === synced && context.sha256 && context.sha256 !== first.sha256 && (context.revision ?? 0) > (first.revision ?? 0)
      ? context
      : null;
  });
  if (next.link !== first.link) throw new Error("Changing a block changed the protected link");
  await turn("gifts-changed", { sha256: next.sha256 ?? "" });

  return asJson({
    project: projectId,
    profile: profileId,
    host,
    colours,
    pictures: blocks.map((block) => block.querySelectorAll("image").length),
    exported,
    first: { revision: first.revision, sha256: first.sha256 },
    changed: { revision: next.revision, sha256: next.sha256 },
  });
}
