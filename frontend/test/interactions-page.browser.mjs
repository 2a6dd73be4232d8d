// The interactions page of the main window against a small engine played in the
// page: the automatic save and its footer, reordering by drag and drop and by
// Alt+arrows, the profile selector on "Mon live", and the confirmations before
// a deletion.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { baseTable, snapshot } from "./fixtures.mjs";
import { callsOf, openView, startHarness, waitInPage, waitQuiet } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const row = (match, key = "") => ({ type: "NewGift", match, likesEvery: "", key, hold: 0, sound: "", volume: 1 });

// Profiles by name; the engine refuses the key "invalid_key" like an unknown key name.
function installEngine({ base, profiles, selected }) {
  const state = { profiles: structuredClone(profiles), order: Object.keys(profiles), selected, enabled: true };
  const held = [];
  const engine = {
    state,
    holdSaves: false,
    held,
    releaseSaves() {
      const waiting = held.splice(0);
      for (const run of waiting) run();
      return waiting.length;
    },
  };
  window.__engine = engine;
  const model = () => ({
    enabled: state.enabled,
    active: false,
    selected: state.selected,
    profiles: state.order.slice(),
    rows: structuredClone(state.profiles[state.selected] ?? []),
    region: "",
  });
  const interactions = ({ data }) => {
    switch (data.action) {
      case "save": {
        const run = () => {
          if (data.rows.some((entry) => entry.key === "invalid_key")) throw "Touche inconnue : invalid_key";
          state.profiles[data.profile] = data.rows;
          return model();
        };
        if (!engine.holdSaves) return Promise.resolve().then(run);
        return new Promise((resolve, reject) =>
          held.push(() => {
            try {
              resolve(run());
            } catch (error) {
              reject(error);
            }
          }),
        );
      }
      case "select":
        if (!(data.name in state.profiles)) return Promise.reject("Profil introuvable.");
        state.selected = data.name;
        return Promise.resolve(model());
      case "create":
        if (data.name in state.profiles) return Promise.reject("Ce nom de profil existe déjà.");
        state.profiles[data.name] = [];
        state.order.push(data.name);
        state.selected = data.name;
        return Promise.resolve(model());
      case "enable":
        state.enabled = data.enabled;
        return Promise.resolve(model());
      case "delete":
        delete state.profiles[state.selected];
        state.order = state.order.filter((name) => name !== state.selected);
        state.selected = state.order[0] ?? "";
        return Promise.resolve(model());
      default:
        return Promise.reject(`Action inconnue : ${data.action}`);
    }
  };
  window.__fakeHandlers = {
    "engine_request:interactions": interactions,
    "engine_request:snapshot": () => Promise.resolve({ ...base, interactions: model() }),
  };
}

const saves = async (page) =>
  (await callsOf(page, "engine_request", "engine_request:interactions")).filter((call) => call.args.data.action === "save").map((call) => call.args.data);

const engineRows = (page, profile) => page.evaluate((name) => window.__engine.state.profiles[name], profile);
const status = '[data-testid="interaction-save-status"]';
const entry = (index) => `.interaction-entry[data-interaction-index="${index}"]`;
const rowButton = (index) => `${entry(index)} .interaction-row`;

async function interactionsPage({ profiles = { AutoTest: [row("Rose", "a"), row("Lion", "b"), row("Paon", "c")], Untouched: [] }, selected = "AutoTest", page: shown = "interactions", extra = {} } = {}) {
  const context = await harness.browser.newContext({ locale: "fr-FR" });
  await context.addInitScript(installEngine, { base: snapshot(), profiles, selected });
  const table = baseTable({ "engine_request:statistics": { $hold: "never" }, ...extra });
  const page = await openView(context, harness.url, { bridge: { label: "main", table } });
  await page.waitForSelector('[data-testid="live-status"]');
  if (shown === "interactions") {
    await page.click('[data-testid="nav-interactions"]');
    await waitInPage(page, (selector) => document.querySelector(selector)?.dataset.state === "saved", status);
  }
  return { context, page };
}

const waitSaved = (page) => waitInPage(page, (selector) => document.querySelector(selector)?.dataset.state === "saved", status);
const pressed = (page) =>
  page.evaluate(() => [...document.querySelectorAll(".interaction-row")].map((button) => button.getAttribute("aria-pressed") === "true"));
const matches = (rows) => rows.map((entry) => entry.match);

async function dragRow(page, from, toSelector, position) {
  const source = await page.locator(rowButton(from)).boundingBox();
  const target = await page.locator(toSelector).boundingBox();
  await page.mouse.move(source.x + 30, source.y + source.height / 2);
  await page.mouse.down();
  const y = position === "after" ? target.y + target.height - 3 : target.y + 3;
  await page.mouse.move(source.x + 32, source.y + source.height / 2 + 6, { steps: 3 });
  await page.mouse.move(target.x + 30, y, { steps: 8 });
}

describe("interactions page", () => {
  it("drags the first row below the last: the order is saved and the selection follows its rows", async () => {
    const { context, page } = await interactionsPage();
    await page.click(rowButton(0));
    await page.click(rowButton(2), { modifiers: ["Control"] });
    assert.deepEqual(await pressed(page), [true, false, true]);
    assert.match(await page.textContent('[data-testid="interaction-selection-help"]'), /^2 actions sélectionnées · /);

    await dragRow(page, 0, entry(2), "after");
    await page.waitForSelector(`${entry(2)}.drop-after`);
    await page.mouse.up();
    await waitInPage(page, () => window.__engine.state.profiles.AutoTest.map((entry) => entry.match).join() === "Lion,Paon,Rose");
    await waitSaved(page);
    assert.deepEqual(await pressed(page), [false, true, true]);
    assert.equal(await page.locator(".interaction-entry.drop-after, .interaction-entry.drop-before").count(), 0);
    assert.equal((await saves(page)).length, 1);
    await context.close();
  });

  it("moves the focused row with Alt+ArrowUp and Alt+ArrowDown, keeping the focus on it", async () => {
    const { context, page } = await interactionsPage();
    await page.click(rowButton(2));
    await page.keyboard.press("Alt+ArrowUp");
    await waitInPage(page, () => window.__engine.state.profiles.AutoTest.map((entry) => entry.match).join() === "Rose,Paon,Lion");
    await waitInPage(page, () => document.activeElement?.closest(".interaction-entry")?.dataset.interactionIndex === "1");
    assert.deepEqual(await pressed(page), [false, true, false]);
    await page.keyboard.press("Alt+ArrowDown");
    await waitInPage(page, () => window.__engine.state.profiles.AutoTest.map((entry) => entry.match).join() === "Rose,Lion,Paon");
    await waitInPage(page, () => document.activeElement?.closest(".interaction-entry")?.dataset.interactionIndex === "2");
    // Nowhere further down: nothing is sent.
    await waitSaved(page);
    const count = (await saves(page)).length;
    await page.keyboard.press("Alt+ArrowDown");
    await page.keyboard.press("Control+a");
    assert.deepEqual(await pressed(page), [true, true, true]);
    await page.keyboard.press("Escape");
    assert.deepEqual(await pressed(page), [false, false, true]);
    assert.equal((await saves(page)).length, count);
    await context.close();
  });

  it("a drag that ends outside the list changes nothing", async () => {
    const { context, page } = await interactionsPage();
    await dragRow(page, 0, entry(2), "after");
    await page.waitForSelector(`${entry(2)}.drop-after`);
    const title = await page.locator(".page-title h1").boundingBox();
    await page.mouse.move(title.x + 10, title.y + 5, { steps: 6 });
    await waitInPage(page, () => document.querySelectorAll(".drop-after, .drop-before").length === 0);
    await page.mouse.up();
    await waitQuiet(page, 300);
    assert.deepEqual(await pressed(page), [true, false, false]);
    assert.deepEqual(await saves(page), []);
    assert.deepEqual(matches(await engineRows(page, "AutoTest")), ["Rose", "Lion", "Paon"]);
    await context.close();
  });

  it("shows saving while a save runs, one at a time, and ends with the last values", async () => {
    const { context, page } = await interactionsPage();
    await page.evaluate(() => (window.__engine.holdSaves = true));
    const quick = '[data-testid="interaction-quick-overlay-0"]';
    for (let i = 0; i < 9; i += 1) await page.click(quick);
    await waitInPage(page, (selector) => document.querySelector(selector).dataset.state === "saving", status);
    assert.equal(await page.textContent(status), "Enregistrement automatique…");
    assert.equal((await saves(page)).length, 1);
    await page.evaluate(() => window.__engine.releaseSaves());
    await waitInPage(page, () => window.__engine.held.length === 1);
    assert.equal((await saves(page)).length, 2);
    await page.evaluate(() => window.__engine.releaseSaves());
    await waitSaved(page);
    assert.equal(await page.textContent(status), "Modifications enregistrées automatiquement");
    const [first] = await engineRows(page, "AutoTest");
    assert.equal(first.overlay.enabled, true);
    assert.match(first.overlay.id, /^[0-9a-f-]{36}$/);
    assert.equal(await page.locator(".interaction-footer .button.primary").count(), 0);
    await context.close();
  });

  it("a refused save shows the error state; retry and discard work from the footer", async () => {
    const { context, page } = await interactionsPage({ profiles: { AutoTest: [row("Rose", "invalid_key"), row("Lion")], Untouched: [] } });
    await page.click('[data-testid="interaction-quick-overlay-1"]');
    await waitInPage(page, (selector) => document.querySelector(selector).dataset.state === "error", status);
    assert.equal(await page.textContent(status), "Échec de la sauvegarde automatique");
    assert.equal(await page.textContent('.feedback [role="alert"]'), "Touche inconnue : invalid_key");
    assert.equal(await page.isChecked('[data-testid="interaction-quick-overlay-1"]'), true);
    assert.equal((await engineRows(page, "AutoTest"))[1].overlay, undefined);

    await page.getByRole("button", { name: "Réessayer" }).click();
    await waitInPage(page, () => window.__fake.callsOf("engine_request", "engine_request:interactions").length === 2);
    await waitInPage(page, (selector) => document.querySelector(selector).dataset.state === "error", status);
    await page.getByRole("button", { name: "Annuler les modifications" }).click();
    await waitSaved(page);
    assert.equal(await page.isChecked('[data-testid="interaction-quick-overlay-1"]'), false);
    assert.equal(await page.locator('.feedback [role="alert"]').count(), 0);
    await context.close();
  });

  it("the live-page selector is disabled while an edit is unsaved, then switches the engine's profile", async () => {
    const { context, page } = await interactionsPage();
    await page.evaluate(() => (window.__engine.holdSaves = true));
    await page.click('[data-testid="interaction-quick-overlay-2"]');
    await page.click('[data-testid="nav-live"]');
    const select = '[data-testid="live-interaction-profile-select"]';
    await page.waitForSelector(select);
    assert.equal(await page.isDisabled(select), true);
    assert.equal(await page.inputValue(select), "AutoTest");
    assert.match(await page.textContent('[data-testid="live-interaction-profile"]'), /Profil d’interactions activé :.*Enregistrement automatique…/);
    await page.evaluate(() => window.__engine.releaseSaves());
    await waitInPage(page, (selector) => !document.querySelector(selector).disabled, select);
    assert.equal((await engineRows(page, "AutoTest"))[2].overlay.enabled, true);

    await page.selectOption(select, "Untouched");
    await waitInPage(page, () => window.__engine.state.selected === "Untouched");
    await waitInPage(page, (selector) => document.querySelector(selector).value === "Untouched", select);
    await page.click('[data-testid="nav-interactions"]');
    await page.getByText("Ta première interaction").waitFor();
    assert.equal(await page.inputValue('.interaction-profile-bar select'), "Untouched");
    await context.close();
  });

  it("asks before deleting: a cancelled profile deletion sends nothing and gives the focus back", async () => {
    const { context, page } = await interactionsPage();
    const deleteProfile = page.locator(".interaction-profile-bar").getByRole("button", { name: "Supprimer", exact: true });
    await deleteProfile.click();
    const dialog = page.getByTestId("confirmation-dialog");
    await dialog.waitFor();
    assert.equal(await dialog.locator("h2").textContent(), "Supprimer le profil ?");
    assert.equal(
      await dialog.locator(".confirmation-message").textContent(),
      "Le profil « AutoTest » et ses 3 actions seront supprimés. Cette opération est définitive.",
    );
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await waitInPage(page, () => document.activeElement?.textContent === "Supprimer");
    await page.getByTestId("confirmation-dialog").waitFor({ state: "detached" });

    await page.click(rowButton(1));
    await page.getByRole("button", { name: "Supprimer cette action" }).click();
    assert.equal(await dialog.locator(".confirmation-message").textContent(), "L’action « Lion » sera supprimée du profil « AutoTest ».");
    await page.getByTestId("confirmation-confirm").click();
    await waitInPage(page, () => window.__engine.state.profiles.AutoTest.length === 2);
    await waitSaved(page);
    assert.deepEqual(matches(await engineRows(page, "AutoTest")), ["Rose", "Paon"]);
    assert.deepEqual(await pressed(page), [true, false]);

    await deleteProfile.click();
    await page.getByTestId("confirmation-confirm").click();
    await waitInPage(page, () => window.__engine.state.selected === "Untouched");
    const actions = (await callsOf(page, "engine_request", "engine_request:interactions")).map((call) => call.args.data.action);
    assert.deepEqual(actions, ["save", "delete"]);
    await context.close();
  });

  it("edits a field of two Ctrl-selected rows at once and leaves the third alone", async () => {
    const { context, page } = await interactionsPage();
    await page.click(rowButton(0));
    await page.click(rowButton(2), { modifiers: ["Control"] });
    await page.getByTestId("interaction-bulk-details").waitFor();
    await page.getByTestId("bulk-key").fill("k");
    await waitInPage(page, () => window.__engine.state.profiles.AutoTest.map((entry) => entry.key).join() === "k,b,k");
    await waitSaved(page);
    const [first, second] = await engineRows(page, "AutoTest");
    assert.deepEqual(first, row("Rose", "k"));
    assert.deepEqual(second, row("Lion", "b"));
    await page.click(rowButton(2), { modifiers: ["Control"] });
    await page.getByTestId("interaction-details").waitFor();
    assert.equal(await page.getByTestId("interaction-bulk-details").count(), 0);
    await context.close();
  });

  it("forty quick edits of one field: one save at a time, the field keeps its focus, the last value is saved", async () => {
    const chat = { ...row(""), type: "NewChat" };
    const { context, page } = await interactionsPage({ profiles: { AutoTest: [chat], Untouched: [] } });
    const field = page.getByTestId("interaction-match");
    await field.click();
    const handle = await field.elementHandle();
    await page.evaluate(() => (window.__engine.holdSaves = true));
    for (let i = 0; i < 40; i += 1) {
      await page.keyboard.press("Control+a");
      await page.keyboard.type(`rapid-${i}`);
    }
    assert.equal(await page.evaluate(() => window.__engine.held.length), 1);
    assert.equal((await saves(page)).length, 1);
    await page.evaluate(() => window.__engine.releaseSaves());
    await waitInPage(page, () => window.__engine.held.length === 1);
    await page.evaluate(() => window.__engine.releaseSaves());
    await waitSaved(page);
    assert.deepEqual((await saves(page)).map((data) => data.rows[0].match), ["r", "rapid-39"]);
    assert.equal((await engineRows(page, "AutoTest"))[0].match, "rapid-39");
    assert.equal(await page.evaluate((element) => element === document.activeElement && element.isConnected, handle), true);
    assert.equal(await field.inputValue(), "rapid-39");
    await context.close();
  });

  it("a sound chosen after the selection moved is dropped; otherwise it goes to every selected row", async () => {
    const { context, page } = await interactionsPage({ extra: { interaction_file: { $hold: "sound", value: "/home/lea/sons/clap.wav" } } });
    await page.click(rowButton(0));
    await page.getByRole("button", { name: "Choisir" }).click();
    await waitInPage(page, () => window.__fake.callsOf("interaction_file").length === 1);
    assert.deepEqual((await callsOf(page, "interaction_file"))[0].args, { action: "sound", language: "fr" });
    // The row list is locked while the dialog is open; only the engine can move
    // the profile under it. The chosen file must then go nowhere.
    await page.evaluate(() => {
      const state = window.__engine.state;
      state.selected = "Untouched";
      return window.__fakeHandlers["engine_request:snapshot"]().then((next) =>
        window.__fake.push("engine:event", { kind: "snapshot", data: { ...next, generation: 2 } }),
      );
    });
    await page.getByText("Ta première interaction").waitFor();
    await page.evaluate(() => window.__fake.release("sound"));
    await waitInPage(page, () => !document.querySelector(".interaction-profile-bar select").disabled);
    assert.deepEqual(await saves(page), []);
    await page.selectOption(".interaction-profile-bar select", "AutoTest");
    await page.waitForSelector(rowButton(0));
    await page.click(rowButton(0));
    await page.getByRole("button", { name: "Choisir" }).click();
    await waitInPage(page, () => window.__fake.callsOf("interaction_file").length === 2);
    await page.evaluate(() => window.__fake.release("sound"));
    await waitSaved(page);
    await waitInPage(page, () => window.__engine.state.profiles.AutoTest[0].sound === "/home/lea/sons/clap.wav");

    await page.click(rowButton(1));
    await page.click(rowButton(2), { modifiers: ["Control"] });
    await page.getByTestId("interaction-bulk-details").getByRole("button", { name: "Choisir" }).click();
    await waitInPage(page, () => window.__fake.callsOf("interaction_file").length === 3);
    await page.evaluate(() => window.__fake.release("sound"));
    await waitInPage(page, () => window.__engine.state.profiles.AutoTest.map((entry) => entry.sound !== "").join() === "true,true,true");
    await context.close();
  });

  it("the sound field of the action and bulk editors reads like their other fields, label above, not like the list's sound mark", async () => {
    const { context, page } = await interactionsPage({ profiles: { AutoTest: [row("Rose", "a"), { ...row("Lion"), sound: "/home/lea/sons/clap.wav" }] } });
    const layout = (scope) =>
      page.evaluate((scope) => {
        const root = document.querySelector(scope);
        const sound = root.querySelector(".interaction-sound");
        const label = sound.querySelector(".field-label").getBoundingClientRect();
        const line = sound.querySelector(".interaction-sound-row").getBoundingClientRect();
        const other = [...root.querySelectorAll(".field-label")].find((element) => !sound.contains(element));
        return {
          display: getComputedStyle(sound).display,
          labelAbove: label.bottom <= line.top,
          sameColour: getComputedStyle(sound.querySelector(".field-label")).color === getComputedStyle(other).color,
        };
      }, scope);
    const expected = { display: "grid", labelAbove: true, sameColour: true };
    await page.click(rowButton(1));
    assert.deepEqual(await layout('[data-testid="interaction-details"]'), expected);
    await page.click(rowButton(0), { modifiers: ["Control"] });
    await page.getByTestId("interaction-bulk-details").waitFor();
    assert.deepEqual(await layout('[data-testid="interaction-bulk-details"]'), expected);
    // The list's own mark keeps its muted look.
    const muted = await page.evaluate(() => {
      const colour = (selector) => getComputedStyle(document.querySelector(selector)).color;
      return colour(".interaction-row .interaction-sound") === colour(".interaction-selection-help");
    });
    assert.equal(muted, true);
    await context.close();
  });

  it("with a simulation running, « Simuler l’action » sends one trigger; a webhook row cannot be simulated", async () => {
    const webhookRow = { ...row("Boss"), webhook: { url: "http://127.0.0.1:9/", name: "Boss", enabled: true, minCoins: 0 } };
    const { context, page } = await interactionsPage({
      profiles: { AutoTest: [row("Rose", "a"), webhookRow], Untouched: [] },
      extra: {
        "simulation_request:state": { active: true, reserved: true, status: "running", endpoint: "", error: "", rates: { likes: 0, messages: 0, follows: 0 }, counts: { likes: 0, messages: 0, follows: 0, gifts: 0, events: 0 } },
        "simulation_request:trigger": { $hold: "trigger", value: { ok: true } },
      },
    });
    await page.getByTestId("simulate-action-0").click();
    await waitInPage(page, () => document.querySelector('[data-testid="simulate-action-0"]').disabled);
    await page.evaluate(() => window.__fake.release("trigger"));
    await waitInPage(page, () => !document.querySelector('[data-testid="simulate-action-0"]').disabled);
    const triggers = await callsOf(page, "simulation_request", "simulation_request:trigger");
    assert.deepEqual(triggers.map((call) => call.args.data), [{ action: "trigger", index: 0, profile: "AutoTest" }]);
    assert.equal(await page.getByTestId("simulate-action-1").isDisabled(), true);
    await context.close();
  });

  it("the naming form sends the name as typed, stays open on a refusal and closes on success", async () => {
    const { context, page } = await interactionsPage();
    const bar = page.locator(".interaction-profile-bar");
    await bar.getByRole("button", { name: "Dupliquer" }).click();
    const field = page.locator(".interaction-naming input");
    assert.equal(await field.inputValue(), "AutoTest copie");
    assert.equal(await page.evaluate(() => document.activeElement?.closest(".interaction-naming") !== null), true);
    await page.getByRole("button", { name: "Valider" }).click();
    await page.locator('.feedback [role="alert"]').waitFor();
    assert.equal(await page.textContent('.feedback [role="alert"]'), "Action inconnue : duplicate");
    assert.equal(await field.count(), 1);

    await bar.getByRole("button", { name: "Nouveau" }).click();
    assert.equal(await field.inputValue(), "");
    assert.equal(await page.getByRole("button", { name: "Valider" }).isDisabled(), true);
    await field.fill("  ");
    assert.equal(await page.getByRole("button", { name: "Valider" }).isDisabled(), true);
    await field.fill("Untouched");
    await page.getByRole("button", { name: "Valider" }).click();
    await waitInPage(page, () => document.querySelector('.feedback [role="alert"]')?.textContent === "Ce nom de profil existe déjà.");
    await field.fill(" Soirée ");
    await page.keyboard.press("Enter");
    await page.locator(".interaction-naming").waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => window.__engine.state.selected), " Soirée ");
    assert.equal(await page.inputValue(".interaction-profile-bar select"), " Soirée ");
    await page.getByText("Ta première interaction").waitFor();
    await context.close();
  });

  it("an imported game profile opens the review dialog; cancelling it releases the import", async () => {
    const preview = { kind: "game", importId: "imp-1", gameName: "Balloon Pop", suggestedName: "Balloon Pop", gameProfiles: [], customProfiles: [] };
    const { context, page } = await interactionsPage({ extra: { interaction_file: preview, "engine_request:interaction_import_cancel": null } });
    await page.locator(".interaction-profile-bar").getByRole("button", { name: "Importer" }).click();
    const dialog = page.getByTestId("profile-import-dialog");
    await dialog.waitFor();
    assert.deepEqual((await callsOf(page, "interaction_file"))[0].args, { action: "import", language: "fr" });
    await dialog.getByRole("button", { name: "Annuler", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    const cancels = await callsOf(page, "engine_request", "engine_request:interaction_import_cancel");
    assert.deepEqual(cancels.map((call) => call.args.data), [{ importId: "imp-1" }]);
    await context.close();
  });
});
