// The linked interactions overlay scenario: two native actions of the game
// profile are given an overlay label and tone on the interactions page, the
// profile's shortcut makes (then reopens) their overlay project, a linked
// block's local text and colour are kept apart from the action's and restored
// from it, an unticked action leaves the picture, a renamed profile keeps its
// project, and the project is exported and published for OBS.
import { engineRequest, type JsonValue } from "../../../app/bridge";
import type { Snapshot } from "../../../app/studio/types";
import { renderProjectPng } from "../../interactions-overlay/png";
import { isBlockVisible, type OverlayBlock, type OverlayProject } from "../../interactions-overlay/types";
import type { Scenario } from "../context";
import { bannerText, setChecked } from "../editor-steps-c";
import { byTestId, chooseOption, frames, nextFrame, pause, waitUntil } from "../helpers";
import { checkViewLayouts } from "../layout";
import { eventArtworkCheck, uniformGenerationCheck } from "./linked-event-artwork";
import { editorPanel, editorSaved, pngPixels, storedProjectById, storedWorkspace, typeValue, usable } from "./interactions-overlay-steps";

const LIMIT_MS = 18_000;
const PAUSE_MS = 40;
const TYPE_PAUSE_MS = 80;
const STREAMER = "gifts_smoke";
// The text colours of a bonus and of a malus action's block.
const BONUS = "#6dff00";
const MALUS = "#ff2828";

/** How many fully opaque pixels of the PNG have the colour `hex`, within 2 per channel. */
const pixelsOf = (image: ImageData, hex: string): number => {
  const [r, g, b] = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
  let count = 0;
  for (let at = 0; at < image.data.length; at += 4) {
    const d = image.data;
    if (d[at + 3] === 255 && Math.abs(d[at] - r) <= 2 && Math.abs(d[at + 1] - g) <= 2 && Math.abs(d[at + 2] - b) <= 2) count += 1;
  }
  return count;
};

interface Row {
  overlay?: { enabled?: boolean; label?: string; tone?: string };
  [key: string]: unknown;
}
interface Model {
  selected?: string;
  overlayProfileId?: string;
  profiles?: { name: string; overlayProfileId?: string; rows: Row[] }[];
  rows?: Row[];
}

interface GameRow {
  game?: { settings?: { trigger?: { giftNames?: string[] } } };
}

/** The gifts a game row's trigger names; null when the row has no such trigger. */
const giftNamesOf = (row: Row | undefined): string[] | null => {
  const names = (row as GameRow | undefined)?.game?.settings?.trigger?.giftNames;
  return Array.isArray(names) ? names : null;
};

const check = (holds: boolean, text: string): void => {
  if (!holds) throw new Error(text);
};

export const linkedGiftsScenario: Scenario = async (ctx) => {
  let step = "start";
  let lastLinkData = "";
  const timedOut = () =>
    `Linked gifts timed out: ${step} ${lastLinkData} ${[bannerText("error"), bannerText("success")].filter(Boolean).join(" | ")}`.trimEnd();
  const wait = <T>(name: string, probe: () => T | null | undefined | false | Promise<T | null | undefined | false>, limitMs = LIMIT_MS) => {
    step = name;
    return waitUntil("", limitMs, PAUSE_MS, probe).catch((failure: unknown) => {
      if (failure instanceof Error && failure.message === "") throw new Error(timedOut());
      throw failure;
    });
  };
  const control = <E extends HTMLElement>(id: string) => wait(id, () => usable(byTestId<E>(id)));
  const click = async (id: string) => {
    (await control<HTMLButtonElement>(id)).click();
    await nextFrame();
  };
  const type = async (id: string, value: string | number) => {
    const field = await control<HTMLInputElement | HTMLTextAreaElement>(id);
    await typeValue(field, value);
    await pause(TYPE_PAUSE_MS);
  };
  const snapshotModel = async () => ((await engineRequest<Snapshot>({ operation: "snapshot", data: {} })).interactions ?? {}) as unknown as Model;
  const rowsOf = (model: Model): Row[] => model.rows ?? model.profiles?.find((profile) => profile.name === model.selected)?.rows ?? [];
  const profileId = (model: Model) => model.overlayProfileId ?? model.profiles?.find((profile) => profile.name === model.selected)?.overlayProfileId ?? "";
  const linkedProjects = async (id: string) => ((await storedWorkspace())?.projects ?? []).filter((project) => project.source?.profileId === id);
  const rowButtons = () => Array.from(document.querySelectorAll<HTMLButtonElement>(".interaction-row"));
  const selectRow = async (index: number) => {
    const row = await wait(`row ${index}`, () => rowButtons()[index]);
    if (row.getAttribute("aria-pressed") !== "true") row.click();
    await wait(`row ${index} selected`, () => rowButtons()[index]?.getAttribute("aria-pressed") === "true");
    await click("interaction-tab-overlays");
    await wait("overlay fields", () => byTestId("interaction-overlay-fields"));
  };
  const pageSaved = () => byTestId("interaction-save-status")?.dataset.state;

  // 1. A stored project of the profile still points at it.
  const first = await snapshotModel();
  const overlayProfile = profileId(first);
  const storedBefore = (await storedWorkspace())?.projects.filter((project) => project.source) ?? [];
  check(storedBefore.every((project) => project.source?.profileId === overlayProfile), "Profile binding changed after restart");
  const hadProject = storedBefore.length > 0;

  // 2. The overlay tab of the third and fourth rows.
  ctx.setPage("interactions");
  await wait("four rows", () => rowButtons().length === 4 && rowButtons().every((button) => !button.disabled));
  const opener = await wait("overlay shortcut", () => byTestId<HTMLButtonElement>("interaction-open-overlay"));
  const openerBefore = opener.textContent ?? "";
  await selectRow(2);
  const enabled = await control<HTMLInputElement>("interaction-overlay-enabled");
  check(hadProject || !enabled.checked, "Overlay inclusion must default to off");
  const label = await control<HTMLInputElement>("interaction-overlay-label");
  check(label.placeholder.trim() !== "", "Native action name missing");
  const actionName = label.placeholder.trim();
  const giftsList = byTestId("interaction-overlay-gifts");
  check(giftsList === null || giftsList.querySelector("input, select, textarea, button:not([disabled])") === null, "Gift is editable in overlay tab");
  await type("interaction-overlay-label", "+50");
  chooseOption(await control<HTMLSelectElement>("interaction-overlay-tone"), "bonus");
  await wait("quick inclusion 2", () => setChecked("interaction-quick-overlay-2", true));
  await selectRow(3);
  await type("interaction-overlay-label", "-10");
  chooseOption(await control<HTMLSelectElement>("interaction-overlay-tone"), "malus");
  await wait("quick inclusion 3", () => setChecked("interaction-quick-overlay-3", true));
  const included = await wait("snapshot with both actions", async () => {
    const rows = rowsOf(await snapshotModel());
    const [third, fourth] = [rows[2]?.overlay, rows[3]?.overlay];
    return (
      third?.enabled === true && third.label === "+50" && third.tone === "bonus" &&
      fourth?.enabled === true && fourth.label === "-10" && fourth.tone === "malus" && rows
    );
  });

  // 3. The tab's layout, the count and the tone badges.
  const tabsLayout = await checkViewLayouts(".interaction-details");
  await wait("count", () => (byTestId("interaction-overlay-count")?.textContent ?? "").includes("2")).catch(() => {
    throw new Error("Included action count did not update");
  });
  const badges = () => Array.from(document.querySelectorAll(".interaction-row .interaction-tone"), (badge) => badge.className);
  await wait("badges", () => badges().some((name) => name.includes("tone-bonus")) && badges().some((name) => name.includes("tone-malus"))).catch(() => {
    throw new Error("Action tone badges did not update");
  });

  // 4. The shortcut creates the project once, then opens it.
  await wait("saved before opening", () => pageSaved() === "saved" && usable(byTestId<HTMLButtonElement>("interaction-open-overlay")));
  const openerReady = byTestId("interaction-open-overlay")?.textContent ?? openerBefore;
  check(hadProject ? openerReady.includes("Ouvrir") : openerReady.includes("Créer"), "Profile shortcut does not distinguish creation from opening");
  await click("interaction-open-overlay");
  const projectId = await wait("linked project", () => editorPanel() && editorSaved() && editorPanel()?.dataset.projectId);
  const blockShapes = () => Array.from(document.querySelectorAll<SVGGElement>('[data-testid="gifts-block"]'));
  await wait("two linked blocks", () => blockShapes().length === 2);
  let project = await wait("stored linked project", () => storedProjectById(projectId));
  check((await linkedProjects(overlayProfile)).length <= 1, "Profile shortcut created an unexpected duplicate");
  const positions = project.blocks.map((block) => block.textPosition);
  check(hadProject ? positions[0] === "top" : positions[0] === "right" && positions[1] === "left", "Generated tone placement or saved custom placement is wrong");
  const advanced = byTestId<HTMLDetailsElement>("gifts-composition-settings");
  check(advanced !== null && !advanced.open, "Advanced settings must start collapsed");
  const canvasBox = byTestId("gifts-canvas")?.getBoundingClientRect();
  const inspectorBox = document.querySelector(".io-controls")?.getBoundingClientRect();
  check(canvasBox !== undefined && inspectorBox !== undefined && inspectorBox.left >= canvasBox.right - 1, "Block inspector is not beside the preview");
  const colours = blockShapes().map((shape) => shape.querySelector("text")?.getAttribute("fill") ?? "");
  check(hadProject || (colours[0] === BONUS && colours[1] === MALUS), "Bonus/malus colors missing");
  ctx.setPage("interactions");
  const firstPanel = byTestId("gifts-panel");
  await click("interaction-open-overlay");
  await wait("reopened", () => editorPanel() !== firstPanel && editorSaved() && editorPanel()?.dataset.projectId === projectId).catch(() => {
    throw new Error("Opening an existing overlay created a copy");
  });
  check((await linkedProjects(overlayProfile)).length === 1, "Opening an existing overlay created a copy");

  // 5. A linked block's own text and colour, and both restored from the action.
  const entry = await wait("first block entry", () => usable(document.querySelector<HTMLButtonElement>('[data-testid="gifts-block-entry"]')));
  entry.click();
  await wait("action link", () => byTestId("gifts-action-link"));
  const position = await control<HTMLSelectElement>("gifts-text-position");
  chooseOption(position, "top");
  await wait("placement saved", async () => editorSaved() && (await storedProjectById(projectId))?.blocks[0]?.textPosition === "top");
  await type("gifts-text", "Visuel local");
  await wait("local text saved", async () => editorSaved() && (await storedProjectById(projectId))?.blocks[0]?.text === "Visuel local");
  lastLinkData = byTestId("gifts-action-link")?.textContent ?? "";
  check(
    (byTestId("gifts-action-link")?.textContent ?? "").includes(actionName) && (byTestId("gifts-text-origin")?.textContent ?? "").includes("personnalisé"),
    "Action identity or custom text status missing",
  );
  const colour = await control<HTMLInputElement>("gifts-color");
  await typeValue(colour, "#123456");
  await wait("local colour saved", async () => editorSaved() && (await storedProjectById(projectId))?.blocks[0]?.color === "#123456");
  check((byTestId("gifts-color-origin")?.textContent ?? "").includes("personnalisée"), "Custom color status missing");
  await click("gifts-restore-text");
  await wait("text restored", async () => editorSaved() && (await storedProjectById(projectId))?.blocks[0]?.text === "+50");
  project = (await storedProjectById(projectId)) as OverlayProject;
  check(project.blocks[0].color === "#123456", "Restoring text changed custom color");
  const placed = { x: project.blocks[0].x, y: project.blocks[0].y };
  await click("gifts-restore-color");
  await wait("colour restored", async () => editorSaved() && (await storedProjectById(projectId))?.blocks[0]?.color === BONUS);
  project = (await storedProjectById(projectId)) as OverlayProject;
  check(project.blocks[0].text === "+50" && project.blocks[0].x === placed.x && project.blocks[0].y === placed.y, "Restoring action style lost text or layout");
  await type("gifts-text", "Visuel local");
  await wait("local text again", async () => editorSaved() && (await storedProjectById(projectId))?.blocks[0]?.text === "Visuel local");

  // 6. Reopened through the shortcut: no stale history, the local text kept, the picture the action's.
  ctx.setPage("interactions");
  const formerPanel = byTestId("gifts-panel");
  await click("interaction-open-overlay");
  // Opening mounts a fresh editor: the one shown before must be gone.
  await wait("reopened again", () => editorPanel() !== formerPanel && editorSaved() && editorPanel()?.dataset.projectId === projectId);
  const undo = byTestId<HTMLButtonElement>("gifts-undo");
  // A block's text is drawn one line per span.
  const texts = blockShapes().map((shape) => Array.from(shape.querySelectorAll("tspan"), (line) => line.textContent ?? "").join(" "));
  check(undo?.disabled === true && texts.some((text) => text.includes("Visuel local")), "Profile shortcut retained a stale undo history or lost saved edits");
  (await wait("first block entry", () => usable(document.querySelector<HTMLButtonElement>('[data-testid="gifts-block-entry"]')))).click();
  await wait("action link", () => byTestId("gifts-action-link"));
  check(usable(byTestId<HTMLInputElement>("gifts-images")) === null, "Linked gift can be replaced manually");
  await click("gifts-edit-action");
  await wait("row on its parameters tab", () =>
    rowButtons()[2]?.getAttribute("aria-pressed") === "true" && byTestId("interaction-tab-parameters")?.getAttribute("aria-selected") === "true",
  );

  // 7. The row's gift changes between Rose and Heart Me: the block takes the
  // new gift's picture and keeps its place, text and colour.
  await wait("saved before the gift change", () => pageSaved() === "saved");
  const giftModel = await snapshotModel();
  const giftRows = rowsOf(giftModel);
  const blockBefore = (await storedProjectById(projectId))?.blocks[0];
  const giftBefore = giftNamesOf(giftRows[2]);
  check(giftBefore !== null && blockBefore !== undefined, "Gift sync destroyed local layout or text");
  const newGift = giftBefore?.includes("Heart Me") ? "Rose" : "Heart Me";
  const regifted = structuredClone(giftRows);
  (regifted[2] as unknown as GameRow).game!.settings!.trigger!.giftNames = [newGift];
  await engineRequest({ operation: "interactions", data: { action: "save", profile: giftModel.selected ?? "", rows: regifted as unknown as JsonValue } });
  await wait("new gift in the snapshot", async () => giftNamesOf(rowsOf(await snapshotModel())[2])?.join() === newGift);
  ctx.setPage("interactions-overlay");
  const blockAfter = await wait("new gift picture", async () => {
    const block = (await storedProjectById(projectId))?.blocks[0];
    return editorSaved() && block !== undefined && block.images.length > 0 && block.images[0].source !== blockBefore?.images[0]?.source && block;
  });
  const withoutPictures = (block: OverlayBlock) => JSON.stringify({ ...block, images: null });
  check(withoutPictures(blockAfter) === withoutPictures(blockBefore!), "Gift sync destroyed local layout or text");
  ctx.setPage("interactions");
  await wait("four rows again", () => rowButtons().length === 4 && rowButtons().every((button) => !button.disabled));

  // 7. An unticked action leaves the preview and the PNG; ticked again, it comes back.
  await wait("exclude", () => setChecked("interaction-quick-overlay-2", false));
  await wait("excluded in the snapshot", async () => rowsOf(await snapshotModel())[2]?.overlay?.enabled === false);
  ctx.setPage("interactions-overlay");
  await wait("block hidden", async () => {
    const stored = await storedProjectById(projectId);
    return editorSaved() && blockShapes().length === 1 && stored && stored.blocks.filter(isBlockVisible).length === 1;
  }).catch(() => {
    throw new Error("Unchecked action was exported");
  });
  // The PNG itself: the excluded block's text (bonus green) is not drawn, the
  // other block's (malus red) is.
  const pngColours = async () => {
    const image = await pngPixels(await renderProjectPng((await storedProjectById(projectId)) as OverlayProject));
    return { bonus: pixelsOf(image, BONUS), malus: pixelsOf(image, MALUS) };
  };
  const excludedPng = await pngColours();
  check(excludedPng.bonus === 0 && excludedPng.malus >= 50, `Unchecked action was exported: ${JSON.stringify(excludedPng)}`);
  ctx.setPage("interactions");
  await wait("include", () => setChecked("interaction-quick-overlay-2", true));
  await wait("included in the snapshot", async () => rowsOf(await snapshotModel())[2]?.overlay?.enabled === true);
  ctx.setPage("interactions-overlay");
  await wait("block back", () => editorSaved() && blockShapes().length === 2);
  await wait("block back in the PNG", async () => {
    const counts = await pngColours();
    return counts.bonus >= 50 && counts.malus >= 50 && counts;
  });

  // 8. Renaming the profile keeps the project's identity.
  const name = first.selected ?? "";
  await engineRequest({ operation: "interactions", data: { action: "rename", name: "Linked renamed" } });
  await wait("renamed source", async () => {
    const stored = await storedProjectById(projectId);
    return editorSaved() && stored?.source?.profileName === "Linked renamed" && stored.source.profileId === overlayProfile;
  }).catch(() => {
    throw new Error("Renaming broke profile identity");
  });
  await engineRequest({ operation: "interactions", data: { action: "rename", name } });

  // An action being written in another profile survives the jump to the linked action.
  const draftProfile = `Navigation ${Date.now()}`;
  await engineRequest({ operation: "interactions", data: { action: "create", name: draftProfile } });
  ctx.setPage("interactions");
  await wait("draft profile shown", () => rowButtons().length === 0 && usable(byTestId<HTMLButtonElement>("add-custom-action")));
  await click("add-custom-action");
  chooseOption(await control<HTMLSelectElement>("interaction-event"), "NewChat");
  const draftField = await control<HTMLInputElement>("interaction-match");
  await typeValue(draftField, "Draft preserved");
  ctx.setPage("interactions-overlay");
  (await wait("linked block entry", () => usable(document.querySelector<HTMLButtonElement>('[data-testid="gifts-block-entry"]')))).click();
  await click("gifts-edit-action");
  await wait("source profile row", async () =>
    rowButtons()[2]?.getAttribute("aria-pressed") === "true" &&
    byTestId("interaction-tab-parameters")?.getAttribute("aria-selected") === "true" &&
    profileId(await snapshotModel()) === overlayProfile,
  );
  const draftModel = await engineRequest<Model>({ operation: "interactions", data: { action: "select", name: draftProfile } });
  check(rowsOf(draftModel).some((row) => row.match === "Draft preserved"), "Cross-profile navigation discarded another profile's draft");
  await engineRequest({ operation: "interactions", data: { action: "delete" } });
  await engineRequest({ operation: "interactions", data: { action: "select", name } });
  await wait("source profile again", async () => profileId(await snapshotModel()) === overlayProfile && rowButtons().length === 4);
  ctx.setPage("interactions-overlay");
  await wait("editor back", () => editorSaved() && editorPanel()?.dataset.projectId === projectId);

  // 9. The layout, the PNG export and the publication for OBS.
  const eventArtwork = await eventArtworkCheck();
  const uniformGeneration = await uniformGenerationCheck();
  const layouts = await checkViewLayouts(".gifts-editor");
  await click("gifts-export");
  const notice = await wait("export notice", () => {
    const text = byTestId("gifts-notice")?.textContent ?? "";
    return text.includes(".png") && text;
  });
  const context = async () =>
    engineRequest<{ link?: string | null; published?: boolean; revision?: number; sha256?: string }>({
      operation: "dynamic_gifts",
      data: { action: "context", streamer: STREAMER, project: projectId },
    });
  const resumed = await context().catch(() => null);
  const synced = () => (byTestId("gifts-broadcast-status")?.textContent ?? "").includes("À jour dans OBS");
  if (!resumed?.published) await click("gifts-publish");
  step = "published";
  await waitUntil(`Dynamic gifts timed out: published ${byTestId("gifts-broadcast")?.textContent ?? ""}`, 20_000, 50, synced);
  const before = await context();
  await click("gifts-retry-publish");
  const published = await waitUntil(`Dynamic gifts timed out: republished ${byTestId("gifts-broadcast")?.textContent ?? ""}`, 20_000, 50, async () => {
    const now = await context();
    return synced() && (now.revision ?? 0) > (before.revision ?? 0) && now;
  });
  check(published.published === true && Boolean(published.link) && /^[0-9a-f]{64}$/.test(published.sha256 ?? ""), "No published composition or permanent link");
  await click("gifts-copy-link");
  await waitUntil(`Dynamic gifts timed out: copy ${byTestId("gifts-broadcast")?.textContent ?? ""}`, 20_000, 50, () =>
    (byTestId("gifts-broadcast")?.textContent ?? "").includes("Lien OBS copié.") || bannerText("success").includes("Lien OBS copié."),
  );

  // The profile saved elsewhere republishes in the background under the same
  // link; the rows saved back as they were bring back the published picture.
  // The fourth row's block follows its action's label (the first has a text of its own).
  const syncModel = await snapshotModel();
  const syncRows = rowsOf(syncModel);
  check(syncRows[3]?.overlay !== undefined, "Editing an interaction changed the OBS link");
  const extended = structuredClone(syncRows);
  extended[3].overlay = { ...extended[3].overlay, label: `${extended[3].overlay?.label ?? ""} OBS dynamic` };
  const saveRows = (rows: Row[]) =>
    engineRequest({ operation: "interactions", data: { action: "save", profile: syncModel.selected ?? "", rows: rows as unknown as JsonValue } });
  await saveRows(extended);
  const background = await waitUntil(`Dynamic gifts timed out: background republication ${byTestId("gifts-broadcast")?.textContent ?? ""}`, 20_000, 50, async () => {
    const now = await context();
    return synced() && (now.revision ?? 0) > (published.revision ?? 0) && Boolean(now.sha256) && now.sha256 !== published.sha256 && now;
  });
  check(background.link === published.link, "Editing an interaction changed the OBS link");
  await saveRows(syncRows);
  await waitUntil(`Dynamic gifts timed out: rows restored ${byTestId("gifts-broadcast")?.textContent ?? ""}`, 20_000, 50, async () => {
    const now = await context();
    return synced() && now.sha256 === published.sha256 && now.link === published.link;
  });
  await waitUntil(`Dynamic gifts timed out: PNG export ${byTestId("gifts-broadcast")?.textContent ?? ""}`, 20_000, 50, () =>
    usable(byTestId<HTMLButtonElement>("gifts-export")),
  );
  await frames(1);

  return {
    default_unchecked: !hadProject,
    persisted_on_restart: hadProject,
    checked_only: true,
    colors: colours,
    gift_readonly: true,
    gift_changed: newGift,
    layout_preserved: true,
    text_override_preserved: true,
    unchecked_not_exported: true,
    reactivation: true,
    rename_binding: true,
    native_export: notice,
    profile_shortcut: true,
    existing_project_reused: true,
    quick_inclusion: included.length,
    tone_badges: true,
    compact_editor: true,
    opening_resets_undo: true,
    action_name_distinct: actionName,
    independent_restore: true,
    edit_action_navigation: true,
    cross_profile_draft_preserved: true,
    tabsLayout,
    layouts,
    eventArtwork,
    uniformGeneration,
    dynamic: {
      published: true,
      permanent_link: true,
      native_copy: true,
      background_interaction_sync: true,
      png_preserved: true,
      resumed_on_restart: resumed?.published === true,
      initial_link: before.link ?? null,
      link: published.link ?? null,
      project: projectId,
      sha256: published.sha256 ?? null,
    } as JsonValue,
  };
};
