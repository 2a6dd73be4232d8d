// The interactions page's action editor, bulk editor, gift tools and import
// review dialog in Debian's Chromium, each mounted on a small page of this
// suite (interactions-editor/harness.tsx, built here with Vite) against a fake
// shell: the gift picker's keyboard, the fields of custom, webhook and native
// rows, the overlay tab, fields shared by several rows, and the import dialog's
// requests to the engine.
import assert from "node:assert/strict";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import react from "@vitejs/plugin-react";
import { build } from "vite";
import { installFakeBridge } from "./fake-bridge.mjs";
import { CHROMIUM_ARGS, callsOf, setAnswer, waitForCalls, waitInPage, waitQuiet } from "./harness.mjs";
import { startStaticServer } from "./static-server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const harnessDir = resolve(here, "interactions-editor");
// A 2 × 2 PNG: a gift picture that really loads.
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP4z8DwHwyBNIiAsP4zMAAAs8AF+2HQKHwAAAAASUVORK5CYII=";

let out;
let server;
let browser;
before(async () => {
  out = await mkdtemp(join(tmpdir(), "brindle-interactions-editor-"));
  await build({
    configFile: false,
    root: harnessDir,
    base: "./",
    logLevel: "error",
    plugins: [react()],
    build: { outDir: out, emptyOutDir: true, target: "es2022", rolldownOptions: { input: join(harnessDir, "harness.html") } },
  });
  await writeFile(join(out, "rose.png"), Buffer.from(PNG, "base64"));
  server = await startStaticServer(out);
  browser = await chromium.launch({ executablePath: process.env.BRINDLE_CHROMIUM ?? "/usr/bin/chromium", args: CHROMIUM_ARGS });
});
after(async () => {
  await browser?.close();
  await server?.close();
  if (out) await rm(out, { recursive: true, force: true });
});

const gifts = () => [
  { id: 5655, name: "Rose", image: `${server.url}rose.png`, diamonds: 1 },
  { id: 7934, name: "Rosa Nova", image: "", diamonds: 1500 },
  { id: 5269, name: "TikTok", image: `${server.url}missing.png`, diamonds: 1 },
  { id: 6064, name: "Lion", image: "", diamonds: 29999 },
];

const catalogReply = () => ({ region: "FR", gifts: gifts(), stale: false, cached: false });

const customRow = (over = {}) => ({ type: "NewGift", match: "", likesEvery: "", key: "", hold: 0, sound: "", volume: 1, ...over });

function effect(nativeId, name, { eventType = "NewGift", giftNames = ["Rose"], values = [{ id: "balloonCount", intValue: 3 }, { id: "colour", stringValue: "blue" }], ruleId } = {}) {
  const settings = {
    enabled: true,
    trigger: { eventType, giftMatch: "names", giftNames, likesEvery: 10, likeScope: "global", oncePerUser: false, chatContains: "", perUserCooldownSeconds: 0 },
    parameters: values,
  };
  return {
    type: eventType,
    match: eventType === "NewGift" ? (giftNames[0] ?? "") : "",
    likesEvery: eventType === "NewLikes" ? "10" : "",
    key: "",
    hold: 0,
    sound: "",
    volume: 1,
    nativeId,
    ...(ruleId ? { nativeRuleId: ruleId } : {}),
    game: {
      name,
      description: `${name} : effet du jeu.`,
      allowedEvents: ["NewGift", "NewLikes", "NewFollow", "NewChat"],
      parameters: [
        { id: "balloonCount", type: "integer", label: "Nombre de ballons", minimum: 1, maximum: 100000, options: [] },
        {
          id: "colour",
          type: "choice",
          label: "Couleur",
          minimum: 0,
          maximum: 0,
          options: [
            { value: "red", label: "Rouge", allowedEvents: [] },
            { value: "blue", label: "Bleu", allowedEvents: ["NewGift"] },
          ],
        },
      ],
      settings,
      defaults: structuredClone(settings),
    },
  };
}

async function harnessPage(scene, props, table = {}) {
  const context = await browser.newContext({ locale: "fr-FR" });
  const page = await context.newPage();
  await page.setViewportSize({ width: 1100, height: 900 });
  await page.addInitScript(installFakeBridge, { label: "main", table: { "engine_request:gift_catalog": catalogReply(), ...table } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  await page.goto(`${server.url}harness.html`);
  await waitInPage(page, () => typeof window.__harness?.mount === "function");
  await page.evaluate(([scene, props]) => window.__harness.mount(scene, props), [scene, props]);
  return { context, page, errors };
}

const rows = (page) => page.evaluate(() => window.__harness.rows());
const events = (page) => page.evaluate(() => window.__harness.events());
const testId = (id) => `[data-testid="${id}"]`;
/** Waits until the harness's rows satisfy `check` (evaluated in the page on the rows). */
const rowsAre = (page, check, arg) =>
  waitInPage(page, ([source, arg]) => new Function("rows", "arg", `return (${source})(rows, arg);`)(window.__harness.rows(), arg), [check.toString(), arg]);
const catalogLoaded = (page) => waitInPage(page, () => document.querySelector(".gift-catalog-message")?.textContent === "4 cadeaux · Catalogue à jour");

describe("action editor: custom rows", () => {
  it("loads the region's catalogue and picks a gift with the keyboard", async () => {
    const { context, page, errors } = await harnessPage("editor", { rows: [customRow()], index: 0, region: "FR" });
    await catalogLoaded(page);
    const [call] = await callsOf(page, "engine_request", "engine_request:gift_catalog");
    assert.deepEqual(call.args.data, { region: "FR", refresh: false });
    assert.equal(await page.inputValue("#gift-region"), "FR");
    assert.match(await page.locator('#gift-region option[value="FR"]').textContent(), /^France \(FR\)$/);

    const field = page.locator(".gift-picker input[role=combobox]");
    await field.click();
    await field.pressSequentially("ros 5655");
    await waitInPage(page, () => document.querySelectorAll(".gift-option").length === 1);
    assert.equal(await page.locator(".gift-option-name").textContent(), "Rose");
    await field.press("ArrowDown");
    await field.press("Enter");
    await waitInPage(page, () => !document.querySelector(".gift-dropdown"));
    assert.equal(await field.inputValue(), "Rose");
    await rowsAre(page, (rows) => rows[0].match === "Rose" && rows[0].giftInfo?.id === 5655);
    // The field shows the picked gift's picture, loaded.
    await waitInPage(page, () => {
      const image = document.querySelector(".gift-picker .gift-thumbnail img");
      return image?.complete && image.naturalWidth === 2;
    });

    // The toggle lists every gift although the field holds text, and keeps the focus in the field.
    await page.click('button[aria-label="Afficher la liste des cadeaux"]');
    await waitInPage(page, () => document.querySelectorAll(".gift-option").length === 4);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("role")), "combobox");
    await page.evaluate(() => {
      window.__escapes = 0;
      document.addEventListener("keydown", (event) => event.key === "Escape" && (window.__escapes += 1));
    });
    await field.press("Escape");
    await waitInPage(page, () => !document.querySelector(".gift-dropdown"));
    assert.equal(await page.evaluate(() => window.__escapes), 0);

    // Typing free text keeps the text and forgets the gift; an unknown name leaves the list empty with its hint.
    await field.fill("Cadeau mystère");
    await waitInPage(page, () => document.querySelector(".gift-dropdown-empty")?.textContent === "Aucun résultat. Tu peux conserver le nom saisi.");
    await rowsAre(page, (rows) => rows[0].match === "Cadeau mystère" && !("giftInfo" in rows[0]));
    // A broken picture falls back to the gift icon.
    await field.fill("tiktok");
    await waitInPage(page, () => document.querySelector(".gift-option .gift-thumbnail svg") !== null);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("switches events: the match is emptied and each event shows its own field", async () => {
    const { context, page } = await harnessPage("editor", {
      rows: [customRow({ match: "Rose", giftInfo: gifts()[0] })],
      index: 0,
      region: "FR",
    });
    // The event select is the first select of a label directly inside the parameters.
    assert.equal(await page.getAttribute(".interaction-parameters > label select", "data-testid"), "interaction-event");
    const labels = await page.locator(`${testId("interaction-event")} option`).allTextContents();
    assert.deepEqual(labels, ["Cadeau", "Likes", "Abonnement", "Partage", "Arrivée", "Message", "Autre événement"]);

    for (const [type, label, placeholder] of [
      ["NewChat", "Texte du message", "Texte à rechercher"],
      ["NewShare", "Pseudo ou nom du spectateur", "Vide = tous les partages"],
      ["Other", "Nom de l'événement (ex. NewShare)", "Texte à rechercher"],
    ]) {
      await page.selectOption(testId("interaction-event"), type);
      await rowsAre(page, (rows, type) => rows[0].type === type && rows[0].match === "" && !("giftInfo" in rows[0]), type);
      assert.equal(await page.getAttribute(testId("interaction-match"), "placeholder"), placeholder);
      assert.equal(await page.locator("label", { has: page.locator(testId("interaction-match")) }).locator(".field-label").textContent(), label);
    }
    await page.fill(testId("interaction-match"), "NewRaid");
    await page.selectOption(testId("interaction-event"), "NewLikes");
    await page.fill(testId("interaction-likes-every"), "100");
    await rowsAre(page, (rows) => rows[0].type === "NewLikes" && rows[0].likesEvery === "100" && rows[0].match === "");
    await page.selectOption(testId("interaction-event"), "NewFollow");
    await waitInPage(page, () => !document.querySelector('[data-testid="interaction-match"], [data-testid="interaction-likes-every"], .gift-picker'));
    assert.equal(
      await page.textContent(".interaction-help"),
      "Chaque nouvel abonnement déclenche cette action. Gain supérieur à 100 % pour les WAV.",
    );
    await context.close();
  });

  it("edits a webhook, and allows a test only with a key, a sound or a valid webhook address", async () => {
    const { context, page } = await harnessPage("editor", { rows: [customRow()], index: 0, region: "FR" });
    const test = page.locator(".interaction-test");
    assert.equal(await test.isDisabled(), true);
    await page.fill(testId("interaction-key"), "j");
    await waitInPage(page, () => !document.querySelector(".interaction-test").disabled);
    await page.fill(testId("interaction-key"), "");

    await page.check(testId("trigger-webhook"));
    await rowsAre(page, (rows) => JSON.stringify(rows[0].webhook) === JSON.stringify({ url: "", name: "Webhook", enabled: false, minCoins: 0 }));
    assert.equal(await page.isDisabled(testId("webhook-enabled")), true);
    assert.equal(await test.isDisabled(), true);
    assert.match(await page.textContent(".interaction-webhook-fields"), /Action désactivée\. Renseigne son URL/);

    // "Tous les cadeaux" is ticked while the match is empty; unticking picks "Rose".
    assert.equal(await page.isChecked(testId("webhook-all-gifts")), true);
    assert.equal(await page.locator(".gift-picker").count(), 0);
    await page.uncheck(testId("webhook-all-gifts"));
    await rowsAre(page, (rows) => rows[0].match === "Rose");
    assert.equal(await page.inputValue(".gift-picker input"), "Rose");
    await page.check(testId("webhook-all-gifts"));
    await rowsAre(page, (rows) => rows[0].match === "");

    for (const refused of ["ftp://127.0.0.1/hook", "http://user:pw@127.0.0.1/hook", "http://127.0.0.1/{id}"]) {
      await page.fill(testId("webhook-url"), refused);
      await rowsAre(page, (rows, url) => rows[0].webhook.url === url, refused);
      assert.equal(await page.isDisabled(testId("webhook-enabled")), true, refused);
      assert.equal(await test.isDisabled(), true, refused);
    }
    await page.fill(testId("webhook-url"), "http://127.0.0.1:8832/webhook?event=gift");
    await waitInPage(page, () => !document.querySelector('[data-testid="webhook-enabled"]').disabled);
    await page.check(testId("webhook-enabled"));
    await page.fill(testId("webhook-name"), "Lot spécial");
    await page.fill(testId("webhook-min-coins"), "150");
    await rowsAre(
      page,
      (rows) => rows[0].webhook.enabled && rows[0].webhook.name === "Lot spécial" && rows[0].webhook.minCoins === 150,
    );
    await test.click();
    assert.equal((await events(page)).filter((event) => event.kind === "test").length, 1);

    await page.uncheck(testId("trigger-webhook"));
    await rowsAre(page, (rows) => !("webhook" in rows[0]));
    await context.close();
  });

  it("asks before removing the sound, and removes it only when confirmed", async () => {
    const { context, page } = await harnessPage("editor", { rows: [customRow({ key: "", sound: "C:\\Sons\\applause.wav" })], index: 0, region: "FR" });
    assert.equal(await page.textContent(testId("interaction-sound-name")), "applause.wav");
    assert.equal(await page.getAttribute(testId("interaction-sound-name"), "title"), "C:\\Sons\\applause.wav");
    assert.equal(await page.isDisabled(".interaction-test"), false);
    await page.click(".interaction-sound-row button >> text=Choisir");
    assert.deepEqual((await events(page)).map((event) => event.kind), ["chooseSound"]);

    await page.click('button[aria-label="Retirer le son"]');
    await page.waitForSelector(testId("confirmation-dialog"));
    assert.equal(await page.textContent(".confirmation-dialog h2"), "Retirer le son ?");
    assert.equal(
      await page.textContent(".confirmation-message"),
      "Le son « applause.wav » sera retiré de cette action. Le fichier audio est conservé.",
    );
    await page.click(testId("confirmation-cancel"));
    await waitInPage(page, () => !document.querySelector('[data-testid="confirmation-dialog"]'));
    assert.equal((await rows(page))[0].sound, "C:\\Sons\\applause.wav");

    await page.click('button[aria-label="Retirer le son"]');
    await page.click(testId("confirmation-confirm"));
    await rowsAre(page, (rows) => rows[0].sound === "");
    assert.equal(await page.textContent(testId("interaction-sound-name")), "Aucun son");
    assert.equal(await page.locator('button[aria-label="Retirer le son"]').count(), 0);
    await context.close();
  });
});

describe("gift catalogue bar", () => {
  it("loads a chosen region, refreshes it, shows failures as warnings and drops a late answer", async () => {
    const german = { region: "DE", gifts: [{ id: 1, name: "Rose", image: "", diamonds: 1 }], stale: false, cached: true };
    const { context, page } = await harnessPage("editor", { rows: [customRow()], index: 0, region: "" }, { "engine_request:gift_catalog": { $hold: "de", value: german } });
    const message = () => page.textContent(".gift-catalog-message");
    assert.equal(await message(), "Choisis ton pays pour retrouver les cadeaux de ta région.");
    assert.equal(await page.isDisabled('button[aria-label="Actualiser les cadeaux"]'), true);
    const codes = await page.$$eval("#gift-region option", (options) => options.map((option) => option.value));
    assert.equal(codes.length, 130);
    assert.equal(codes[0], "");
    assert.equal(await page.textContent('#gift-region option[value="DE"]'), "Allemagne (DE)");

    await page.selectOption("#gift-region", "DE");
    const [load] = await waitForCalls(page, "engine_request", "engine_request:gift_catalog");
    assert.deepEqual(load.args.data, { region: "DE", refresh: false });
    await waitInPage(page, () => document.querySelector(".gift-catalog-message")?.textContent === "Chargement des cadeaux…");
    assert.equal(await page.isDisabled("#gift-region"), true);
    await page.evaluate(() => window.__fake.release("de"));
    // The gift list waits for the model to report the region.
    await waitInPage(page, () => !document.querySelector("#gift-region").disabled);
    assert.equal(await message(), "Choisis ton pays pour retrouver les cadeaux de ta région.");
    await page.evaluate(() => window.__harness.setRegion("DE"));
    await waitInPage(page, () => document.querySelector(".gift-catalog-message")?.textContent === "1 cadeaux · Catalogue en cache");

    // A refresh that fails keeps the gifts and warns.
    await setAnswer(page, "engine_request:gift_catalog", { $error: "Catalogue TikTok indisponible." });
    await page.click('button[aria-label="Actualiser les cadeaux"]');
    await waitInPage(page, () => document.querySelector(".gift-catalog-message.warning")?.textContent === "Catalogue TikTok indisponible.");
    const calls = await callsOf(page, "engine_request", "engine_request:gift_catalog");
    assert.deepEqual(calls.at(-1).args.data, { region: "DE", refresh: true });
    const field = page.locator(".gift-picker input[role=combobox]");
    await field.click();
    await waitInPage(page, () => document.querySelectorAll(".gift-option").length === 1);

    // A slow answer for France arrives after the answer for Germany: it is dropped.
    await setAnswer(page, "engine_request:gift_catalog", { $hold: "fr", value: catalogReply() });
    await page.selectOption("#gift-region", "FR");
    await waitForCalls(page, "engine_request", "engine_request:gift_catalog", calls.length + 1);
    await setAnswer(page, "engine_request:gift_catalog", { ...german, stale: true, message: "Catalogue de secours." });
    await page.evaluate(() => window.__harness.setRegion("BE"));
    await page.evaluate(() => window.__harness.setRegion("DE"));
    await waitInPage(page, () => document.querySelector(".gift-catalog-message.warning")?.textContent === "Catalogue de secours.");
    await page.evaluate(() => window.__fake.release("fr"));
    await waitQuiet(page, 200);
    assert.equal(await message(), "Catalogue de secours.");
    await context.close();
  });
});

describe("action editor: native rows, overlay tab and tabs", () => {
  it("edits a native trigger, its gifts and its parameters", async () => {
    const own = effect("balloons", "Pluie de ballons");
    const { context, page } = await harnessPage("editor", { rows: [own, effect("confetti", "Confettis")], index: 0, region: "FR" });
    await catalogLoaded(page);
    assert.equal(await page.textContent(".interaction-detail-heading h3"), "Pluie de ballons");
    assert.equal(await page.locator('button[aria-label="Supprimer cette action"]').count(), 0);
    assert.equal(await page.getAttribute(".interaction-native-mark", "aria-label"), "Interaction native du jeu");
    assert.equal(await page.textContent(".native-description"), "Pluie de ballons : effet du jeu.");
    assert.deepEqual(await page.locator(`${testId("native-event")} option`).allTextContents(), ["Cadeau", "Likes", "Abonnement", "Message"]);
    const count = page.locator(testId("native-parameter-balloonCount"));
    assert.deepEqual([await count.getAttribute("min"), await count.getAttribute("max")], ["1", "100000"]);

    // A second gift, then its removal after confirmation.
    await page.click(testId("native-add-gift"));
    await waitInPage(page, () => document.querySelectorAll(".native-gift-list .gift-picker").length === 2);
    const second = page.locator(".native-gift-list .gift-picker input").nth(1);
    await second.click();
    await second.pressSequentially("lion");
    await second.press("Enter");
    await rowsAre(page, (rows) => JSON.stringify(rows[0].game.settings.trigger.giftNames) === '["Rose","Lion"]' && rows[0].match === "Rose");
    await page.click('button[aria-label="Retirer le cadeau Lion"]');
    assert.equal(await page.textContent(".confirmation-message"), "Le cadeau « Lion » sera retiré des déclencheurs de cette action.");
    await page.click(testId("confirmation-confirm"));
    await rowsAre(page, (rows) => JSON.stringify(rows[0].game.settings.trigger.giftNames) === '["Rose"]');
    // The first gift's pick records the gift.
    const first = page.locator(".native-gift-list .gift-picker input").first();
    await first.fill("");
    await first.pressSequentially("tiktok");
    await first.press("Enter");
    await rowsAre(page, (rows) => rows[0].match === "TikTok" && rows[0].giftInfo?.id === 5269);

    // Every gift: no list of names, and the names come back with "Cadeaux sélectionnés".
    assert.deepEqual(await page.locator(`${testId("native-gift-match")} option`).allTextContents(), [
      "Cadeaux sélectionnés",
      "Tous les cadeaux",
      "Cadeaux sans autre règle spécifique",
    ]);
    await page.selectOption(testId("native-gift-match"), "any");
    await rowsAre(page, (rows) => rows[0].game.settings.trigger.giftMatch === "any" && rows[0].giftInfo?.id === 5269);
    assert.equal(await page.locator(".native-gift-list").count(), 0);
    await page.selectOption(testId("native-gift-match"), "names");
    await waitInPage(page, () => document.querySelector(".native-gift-list .gift-picker input")?.value === "TikTok");

    // Moving to likes: the gift goes, the colour falls back to one offered for likes.
    await page.selectOption(testId("native-event"), "NewLikes");
    await rowsAre(page, (rows) => {
      const { trigger, parameters } = rows[0].game.settings;
      return (
        rows[0].type === "NewLikes" &&
        rows[0].match === "" &&
        rows[0].likesEvery === "10" &&
        !("giftInfo" in rows[0]) &&
        trigger.eventType === "NewLikes" &&
        parameters.find((entry) => entry.id === "colour").stringValue === "red"
      );
    });
    assert.deepEqual(await page.locator(`${testId("native-parameter-colour")} option`).allTextContents(), ["Rouge"]);
    const likes = page.locator(testId("native-likes-every"));
    assert.deepEqual([await likes.getAttribute("min"), await likes.getAttribute("max")], ["1", "2147483647"]);
    await likes.fill("50");
    await page.selectOption(testId("native-like-scope"), "perUser");
    await count.fill("24");
    await count.press("Enter");
    await rowsAre(page, (rows) => {
      const { trigger, parameters } = rows[0].game.settings;
      return trigger.likesEvery === 50 && rows[0].likesEvery === "50" && trigger.likeScope === "perUser" && parameters[0].intValue === 24;
    });
    // A parameter value out of range is not applied.
    await count.fill("100001");
    await count.press("Enter");
    assert.equal((await rows(page))[0].game.settings.parameters[0].intValue, 24);

    await page.uncheck(testId("native-enabled"));
    await rowsAre(page, (rows) => rows[0].game.settings.enabled === false);
    await page.click(testId("native-restore-defaults"));
    await rowsAre(page, (rows, own) => JSON.stringify(rows[0].game.settings) === JSON.stringify(own.game.defaults) && rows[0].match === "Rose", own);
    await context.close();
  });

  it("lets an added native action switch its effect and be deleted, and stops adding gifts at 100", async () => {
    const names = Array.from({ length: 100 }, (_, i) => `Cadeau ${i + 1}`);
    const added = { ...effect("confetti", "Confettis", { giftNames: names }), nativeRuleId: "rule-1", key: "k", overlay: { id: "o-1", enabled: true, label: "", tone: "bonus" } };
    const { context, page } = await harnessPage("editor", { rows: [effect("balloons", "Pluie de ballons"), effect("confetti", "Confettis"), added], index: 2, region: "FR" });
    assert.equal(await page.isDisabled(testId("native-add-gift")), true);
    assert.equal(await page.locator(".native-gift-list .gift-picker").count(), 100);
    assert.deepEqual(await page.locator(`${testId("native-effect")} option`).allTextContents(), ["Pluie de ballons", "Confettis"]);
    assert.equal(await page.inputValue(testId("native-effect")), "1");
    await page.selectOption(testId("native-effect"), "0");
    await rowsAre(
      page,
      (rows) =>
        rows[2].nativeId === "balloons" &&
        rows[2].nativeRuleId === "rule-1" &&
        rows[2].key === "k" &&
        rows[2].overlay?.id === "o-1" &&
        rows[2].game.name === "Pluie de ballons",
    );
    await page.click('button[aria-label="Supprimer cette action"]');
    assert.equal((await events(page)).filter((event) => event.kind === "delete").length, 1);
    await context.close();
  });

  it("moves between tabs with the keyboard, edits the overlay block and opens afresh on the first tab", async () => {
    const { context, page } = await harnessPage("editor", {
      rows: [customRow({ match: "Rose", giftInfo: gifts()[0] }), customRow({ type: "NewFollow" })],
      index: 0,
      region: "FR",
    });
    await catalogLoaded(page);
    const selected = () => page.evaluate(() => document.querySelector('[role="tab"][aria-selected="true"]')?.dataset.testid);
    const focused = () => page.evaluate(() => document.activeElement?.dataset.testid);
    await page.focus(testId("interaction-tab-parameters"));
    for (const [key, tab] of [
      ["End", "interaction-tab-overlays"],
      ["Home", "interaction-tab-parameters"],
      ["ArrowRight", "interaction-tab-overlays"],
      ["ArrowLeft", "interaction-tab-parameters"],
      ["ArrowLeft", "interaction-tab-overlays"],
    ]) {
      await page.keyboard.press(key);
      assert.equal(await selected(), tab, key);
      assert.equal(await focused(), tab, key);
    }

    const sample = page.locator(testId("interaction-overlay-sample"));
    assert.equal(await sample.textContent(), "Rose");
    assert.equal(await page.getAttribute(testId("interaction-overlay-label"), "placeholder"), "Rose");
    await page.check(testId("interaction-overlay-enabled"));
    await rowsAre(page, (rows) => rows[0].overlay?.enabled === true && rows[0].overlay.label === "" && rows[0].overlay.tone === "neutral" && rows[0].overlay.id.length === 36);
    const { id } = (await rows(page))[0].overlay;
    await page.fill(testId("interaction-overlay-label"), "  Gros bonus ");
    await page.selectOption(testId("interaction-overlay-tone"), "bonus");
    await rowsAre(page, (rows, id) => rows[0].overlay.id === id && rows[0].overlay.label === "  Gros bonus " && rows[0].overlay.tone === "bonus", id);
    assert.equal(await sample.textContent(), "Gros bonus");
    assert.match(await sample.getAttribute("class"), /tone-bonus/);
    assert.equal(await page.textContent(".interaction-overlay-fields h4"), "Cadeaux liés à l’action");
    assert.equal(await page.textContent(`${testId("interaction-overlay-gifts")} li`), "Rose");
    await waitInPage(page, () => document.querySelector('[data-testid="interaction-overlay-gifts"] img')?.naturalWidth === 2);

    await page.evaluate(() => window.__harness.select(1));
    await waitInPage(page, () => document.querySelector('[role="tab"][aria-selected="true"]')?.dataset.testid === "interaction-tab-parameters");
    assert.equal(await page.textContent(".interaction-detail-heading h3"), "Action 2");
    await context.close();
  });
});

describe("bulk editor", () => {
  const selection = () => [
    customRow({ key: "a", volume: 0.5, sound: "/sons/a.wav", overlay: { id: "o-1", enabled: true, label: "", tone: "neutral" } }),
    customRow({ key: "b", volume: 0.5, sound: "/sons/b.wav" }),
    customRow({ key: "c", type: "NewLikes", likesEvery: "5" }),
  ];

  it("shows mixed values, applies one field to the selected rows only, and keeps a number being typed", async () => {
    const { context, page } = await harnessPage("bulk", { rows: selection(), selected: [0, 1] });
    assert.equal(await page.textContent(`${testId("interaction-bulk-details")} h3`), "2 actions sélectionnées");
    assert.equal(await page.inputValue(testId("bulk-key")), "");
    assert.equal(await page.getAttribute(testId("bulk-key"), "placeholder"), "Valeurs différentes");
    assert.equal(await page.inputValue(testId("bulk-event")), "NewGift");
    assert.equal(await page.locator(testId("bulk-likesEvery")).count(), 0);
    assert.match(await page.textContent(testId("bulk-sound")), /Valeurs différentes/);

    const volume = page.locator(testId("bulk-volume"));
    assert.equal(await volume.inputValue(), "50");
    await volume.fill("81");
    await rowsAre(page, (rows) => rows[0].volume === 0.81 && rows[1].volume === 0.81 && rows[2].volume === 1);
    await volume.pressSequentially(".5");
    assert.equal(await volume.inputValue(), "81.5");
    assert.deepEqual((await rows(page)).map((row) => row.volume), [0.81, 0.81, 1]);
    await volume.press("Enter");
    await waitInPage(page, () => document.querySelector('[data-testid="bulk-volume"]').value === "81");

    await page.fill(testId("bulk-key"), "space");
    await rowsAre(page, (rows) => rows.map((row) => row.key).join() === "space,space,c");

    await page.click(testId("bulk-clear-sound"));
    assert.equal(await page.textContent(".confirmation-dialog h2"), "Retirer les sons sélectionnés ?");
    await page.click(testId("confirmation-confirm"));
    await rowsAre(page, (rows) => rows[0].sound === "" && rows[1].sound === "");
    await waitInPage(page, () => document.querySelector('[data-testid="bulk-clear-sound"]').disabled);

    await page.click(testId("bulk-tab-overlays"));
    const overlay = page.locator('[data-testid="bulk-overlay:enabled"]');
    assert.equal(await overlay.evaluate((box) => box.indeterminate), true);
    assert.match(await page.textContent(".interaction-bulk-fields"), /Valeurs différentes/);
    await overlay.check();
    await rowsAre(page, (rows) => rows[0].overlay.enabled && rows[1].overlay.enabled && rows[0].overlay.id === "o-1" && rows[1].overlay.id.length === 36 && !rows[2].overlay);
    assert.equal(await overlay.evaluate((box) => box.indeterminate), false);
    await context.close();
  });

  it("offers the likes count for two likes rows and shows a mixed choice", async () => {
    const rows2 = [customRow({ type: "NewLikes", likesEvery: "5" }), customRow({ type: "NewLikes", likesEvery: "7" }), customRow({ type: "NewChat" })];
    const { context, page } = await harnessPage("bulk", { rows: rows2, selected: [0, 1] });
    assert.equal(await page.getAttribute(testId("bulk-likesEvery"), "placeholder"), "Valeurs différentes");
    await page.fill(testId("bulk-likesEvery"), "0");
    await page.fill(testId("bulk-likesEvery"), "20");
    await rowsAre(page, (rows) => rows[0].likesEvery === "20" && rows[1].likesEvery === "20");
    await context.close();

    const mixed = await harnessPage("bulk", { rows: rows2, selected: [0, 2] });
    assert.equal(await mixed.page.inputValue(testId("bulk-event")), "");
    assert.equal(await mixed.page.locator(`${testId("bulk-event")} option:checked`).textContent(), "Valeurs différentes");
    assert.equal(await mixed.page.locator(testId("bulk-likesEvery")).count(), 0);
    await mixed.context.close();
  });
});

describe("import review dialog", () => {
  const preview = {
    kind: "game",
    importId: "import-7",
    gameName: "Balloon Party",
    suggestedName: "Balloon Party",
    gameProfiles: [{ name: "Existing game", gameVersion: "1.0.0" }],
    customProfiles: [
      { name: "Custom", actionCount: 2 },
      { name: "Solo", actionCount: 1 },
    ],
  };
  const model = (selected) => ({ enabled: true, active: false, selected, profiles: [selected], rows: [], region: "FR" });
  const review = {
    reviewId: "review-1",
    oldVersion: "1.0.0",
    newVersion: "2.0.0",
    oldProfileId: "balloons-v1",
    newProfileId: "balloons-v2",
    retainedActions: 3,
    addedActions: 1,
    removedActions: 1,
    customActions: 2,
    retainedRules: 1,
    resetValues: 1,
    disabledActions: 1,
    removedRules: 0,
    warnings: [
      { action: "Pluie de ballons", field: "Événement", reason: "event", before: "NewChat", after: "NewGift" },
      { action: "Confettis", reason: "removed_action" },
    ],
    backupRoot: "/home/lea/.config/brindle/backups/Existing game",
  };
  const submit = testId("profile-import-submit");

  it("imports into a new profile once named, showing the engine's refusal until the name changes", async () => {
    const { context, page } = await harnessPage("import", { preview }, {
      "engine_request:interaction_import_commit": { $error: "[ENGINE_REJECTED] Un profil porte déjà ce nom." },
    });
    await page.waitForSelector(".profile-import-dialog[open]");
    assert.equal(await page.evaluate(() => document.querySelector(".profile-import-dialog").matches(":modal")), true);
    assert.equal(
      await page.textContent(".profile-import-text"),
      "Le profil de jeu « Balloon Party » va être importé. Choisis de créer, fusionner ou mettre à jour un profil.",
    );
    assert.equal(await page.locator(submit).count(), 0);
    await page.click(testId("profile-import-new-mode"));
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "profile-import-name");
    assert.equal(await page.getAttribute(testId("profile-import-name"), "placeholder"), "Balloon Party");
    await page.fill(testId("profile-import-name"), "   ");
    assert.equal(await page.locator(submit).count(), 0);
    await page.fill(testId("profile-import-name"), "Custom");
    assert.equal(await page.textContent(submit), "Importer");
    await page.click(submit);
    await page.waitForSelector(".profile-import-error[role=alert]");
    assert.equal(await page.textContent(".profile-import-error"), "[ENGINE_REJECTED] Un profil porte déjà ce nom.");
    await page.fill(testId("profile-import-name"), " Imported game ");
    assert.equal(await page.locator(".profile-import-error").count(), 0);
    await setAnswer(page, "engine_request:interaction_import_commit", model("Imported game"));
    await page.click(submit);
    await page.waitForSelector(testId("import-closed"));
    const commits = await callsOf(page, "engine_request", "engine_request:interaction_import_commit");
    assert.deepEqual(commits.at(-1).args.data, { importId: "import-7", mode: "new", name: "Imported game", target: "" });
    assert.deepEqual((await events(page)).map((event) => [event.kind, event.value?.mode, event.value?.model?.selected]), [["imported", "new", "Imported game"]]);
    await context.close();
  });

  it("merges only with a custom profile from the suggestions", async () => {
    const { context, page } = await harnessPage("import", { preview }, { "engine_request:interaction_import_commit": model("Balloon Party + Custom") });
    await page.click(testId("profile-import-merge-mode"));
    const target = testId("profile-import-merge-target");
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "profile-import-merge-target");
    const listId = await page.getAttribute(target, "list");
    const suggestions = await page.$$eval(`datalist[id="${listId}"] option`, (options) => options.map((option) => [option.value, option.label]));
    assert.deepEqual(suggestions, [
      ["Custom", "2 actions"],
      ["Solo", "1 action"],
    ]);
    await page.fill(target, "Existing game");
    assert.equal(await page.locator(submit).count(), 0);
    assert.match(await page.textContent(".profile-import-section"), /Choisis un profil dans les suggestions\./);
    await page.fill(target, "Custom");
    assert.equal(await page.textContent(submit), "Fusionner");
    await page.click(submit);
    await page.waitForSelector(testId("import-closed"));
    const [commit] = await callsOf(page, "engine_request", "engine_request:interaction_import_commit");
    assert.deepEqual(commit.args.data, { importId: "import-7", mode: "merge", name: "", target: "Custom" });
    await context.close();
  });

  it("reviews an update before applying it, and must review again after a failed update", async () => {
    const { context, page } = await harnessPage("import", { preview }, {
      "engine_request:interaction_import_update_preview": review,
      "engine_request:interaction_import_commit": { $error: "[ENGINE_REJECTED] Le profil a changé pendant la vérification." },
    });
    await page.click(testId("profile-import-update-mode"));
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "profile-import-update-target");
    assert.deepEqual(await page.locator(`${testId("profile-import-update-target")} option`).allTextContents(), ["Choisir un profil…", "Existing game · 1.0.0"]);
    assert.equal(await page.locator(submit).count(), 0);
    await page.selectOption(testId("profile-import-update-target"), "Existing game");
    assert.equal(await page.textContent(submit), "Vérifier les changements");
    await page.click(submit);
    await page.waitForSelector(testId("profile-update-review"));
    const [asked] = await callsOf(page, "engine_request", "engine_request:interaction_import_update_preview");
    assert.deepEqual(asked.args.data, { importId: "import-7", target: "Existing game" });
    assert.equal(await callsOf(page, "engine_request", "engine_request:interaction_import_commit").then((calls) => calls.length), 0);
    const text = await page.textContent(testId("profile-update-review"));
    for (const expected of [
      "1.0.0 → 2.0.0",
      "Le modèle de profil change : balloons-v1 → balloons-v2.",
      "3 actions natives conservées, 1 ajoutées, 1 retirées.",
      "2 actions personnalisées et 1 actions natives ajoutées conservées.",
      "1 réglages incompatibles, 1 actions désactivées, 0 actions natives ajoutées retirées. Les actions dont un réglage devient incompatible",
      "Pluie de ballons · Événement : Événement devenu incompatible · Message → Cadeau",
      "Confettis : Action retirée du nouveau profil",
      "/home/lea/.config/brindle/backups/Existing game",
    ]) {
      assert.ok(text.includes(expected), expected);
    }
    assert.equal(await page.getAttribute(testId("profile-update-review"), "aria-labelledby") !== null, true);
    assert.equal(await page.textContent(submit), "Mettre à jour");

    await page.click(submit);
    await page.waitForSelector(".profile-import-error");
    assert.equal(await page.locator(testId("profile-update-review")).count(), 0);
    assert.equal(await page.textContent(submit), "Vérifier les changements");

    await page.click(submit);
    await page.waitForSelector(testId("profile-update-review"));
    await setAnswer(page, "engine_request:interaction_import_commit", model("Existing game"));
    await page.click(submit);
    await page.waitForSelector(testId("import-closed"));
    const commits = await callsOf(page, "engine_request", "engine_request:interaction_import_commit");
    assert.deepEqual(commits.at(-1).args.data, { importId: "import-7", mode: "update", name: "", target: "Existing game", reviewId: "review-1" });
    assert.equal((await events(page)).at(-1).value.mode, "update");
    await context.close();
  });

  it("cancels the import through the engine on Escape, staying open while the engine refuses", async () => {
    const { context, page } = await harnessPage("import", { preview }, {
      "engine_request:interaction_import_cancel": { $error: "[IPC_TIMEOUT] Le moteur n’a pas répondu dans le délai prévu. Vérifie le résultat avant de recommencer." },
    });
    await page.waitForSelector(".profile-import-dialog[open]");
    await page.click(testId("profile-import-new-mode"));
    await page.keyboard.press("Escape");
    await page.waitForSelector(".profile-import-error");
    assert.equal(await page.locator(".profile-import-dialog[open]").count(), 1);
    const [first] = await waitForCalls(page, "engine_request", "engine_request:interaction_import_cancel");
    assert.deepEqual(first.args.data, { importId: "import-7" });

    await setAnswer(page, "engine_request:interaction_import_cancel", null);
    await page.keyboard.press("Escape");
    await page.waitForSelector(testId("import-closed"));
    assert.equal((await callsOf(page, "engine_request", "engine_request:interaction_import_cancel")).length, 2);
    assert.deepEqual((await events(page)).map((event) => event.kind), ["cancelled"]);
    assert.equal((await callsOf(page, "engine_request", "engine_request:interaction_import_commit")).length, 0);
    await context.close();
  });
});
