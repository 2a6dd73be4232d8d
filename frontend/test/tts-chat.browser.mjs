// The voice chat page against a fake shell and a stand-in for the webview's
// speech synthesis: the local voice library's install with its progress, the
// allowed-viewers list editor, and the speech state while live chat is read.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { baseTable, snapshot } from "./fixtures.mjs";
import { callsOf, openView, push, release, setAnswer, startHarness, waitForCalls, waitInPage } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const SETTINGS_KEY = "brindle.tts-chat.v1";

const voice = (id, overrides = {}) => ({
  id,
  name: id,
  language: "fr-FR",
  installed: false,
  speakers: 1,
  size: 63_201_000,
  license: "MIT",
  modelCard: "<b>carte</b>",
  source: "https://example.org/voices",
  ...overrides,
});
const catalog = (voices, runtimeInstalled = true) => ({ runtimeInstalled, runtimeSize: 12 * 1024 * 1024, voices });

// Speech synthesis the test drives: four voices, and utterances that end only
// when the test says so.
function fakeSpeech() {
  const spoken = [];
  const voices = [
    { voiceURI: "kal", name: "Kal", lang: "en-US", default: true, localService: true },
    { voiceURI: "slt", name: "Slt", lang: "en-US", default: false, localService: true },
    // As WebKitGTK gives them: no URI at all.
    { voiceURI: "", name: "English (Great Britain)", lang: "en-GB", default: false, localService: true },
    { voiceURI: "", name: "English (Scotland)", lang: "en-GB", default: false, localService: true },
  ];
  const synthesis = new EventTarget();
  synthesis.getVoices = () => voices;
  synthesis.speak = (utterance) => spoken.push(utterance);
  synthesis.cancel = () => spoken.at(-1)?.onerror?.({ error: "canceled" });
  Object.defineProperty(window, "speechSynthesis", { value: synthesis, configurable: true });
  window.SpeechSynthesisUtterance = class {
    constructor(text) {
      this.text = text;
    }
  };
  window.__speech = {
    texts: () => spoken.map((utterance) => utterance.text),
    voices: () => spoken.map((utterance) => utterance.voice?.name),
    finish: () => spoken.at(-1)?.onend?.({}),
  };
}

async function ttsPage({ stored, voices = catalog([voice("fr_FR-a"), voice("fr_FR-b", { installed: true, speakers: 2 })]), language = "fr", width = 1240 } = {}) {
  const context = await harness.browser.newContext({ locale: language === "fr" ? "fr-FR" : "en-US" });
  await context.addInitScript(fakeSpeech);
  await context.addInitScript(
    ([key, stored, language]) => {
      localStorage.setItem("brindle.language", language);
      if (stored !== undefined && !sessionStorage.getItem("seeded")) {
        sessionStorage.setItem("seeded", "1");
        localStorage.setItem(key, JSON.stringify(stored));
      }
    },
    [SETTINGS_KEY, stored, language],
  );
  const table = baseTable({
    "engine_request:tts_chat": { enabled: true },
    "engine_request:tts_voices": voices,
  });
  const page = await openView(context, harness.url, { bridge: { label: "main", table }, width });
  await page.waitForSelector('[data-testid="live-status"]');
  if (!(await page.locator('[data-testid="nav-tts-chat"]').isVisible())) await page.click('[data-testid="nav-interactions"]');
  await page.click('[data-testid="nav-tts-chat"]');
  await page.waitForSelector('[data-testid="tts-chat-panel"]:not([hidden])');
  return { context, page };
}

const stored = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "null"), SETTINGS_KEY);
const speechState = (page) =>
  page.evaluate(() => {
    const element = document.querySelector('[data-testid="tts-speech-state"]');
    return { speaking: element.dataset.speaking, text: element.textContent };
  });
const row = (page, id) => page.locator(`.tts-voice-row[data-voice-id="${id}"]`);

describe("local voice library", () => {
  it("installs a voice with its progress, then previews and removes it", async () => {
    const { context, page } = await ttsPage({ stored: { engine: "local" }, voices: catalog([voice("fr_FR-a"), voice("fr_FR-b", { installed: true, speakers: 2 })], false) });
    await page.click('[data-testid="tts-manage-voices"]');
    const library = page.locator('[data-testid="tts-voice-library"]');
    await waitInPage(page, () => document.querySelectorAll(".tts-voice-row").length === 2);
    assert.match(await library.textContent(), /2 packs · 3 variantes · 1 langues/);
    assert.match(await library.textContent(), /Le premier téléchargement ajoute aussi le moteur vocal \(12 Mo\)\./);
    assert.match(await row(page, "fr_FR-a").textContent(), /français \(France\) · 60,3 Mo/);
    // The licence's card is text, never markup.
    assert.equal(await row(page, "fr_FR-a").locator("pre").textContent(), "<b>carte</b>");

    await setAnswer(page, "engine_request:tts_voices", { $hold: "install", value: {} });
    await row(page, "fr_FR-a").getByRole("button", { name: "Télécharger" }).click();
    const [install] = await waitForCalls(page, "engine_request", "engine_request:tts_voices", 2).then((calls) => calls.slice(-1));
    assert.deepEqual(install.args.data, { action: "install", voice: "fr_FR-a" });
    await setAnswer(page, "engine_request:tts_voices", catalog([voice("fr_FR-a", { status: "downloading", downloaded: 25_280_400, total: 63_201_000 }), voice("fr_FR-b", { installed: true, speakers: 2 })]));
    await page.waitForSelector('progress[aria-label="Téléchargement de fr_FR-a"]');
    assert.match(await row(page, "fr_FR-a").textContent(), /Téléchargement… 40 %/);
    assert.equal(await row(page, "fr_FR-a").getByRole("button", { name: "Téléchargement…" }).isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: "Supprimer la voix fr_FR-b" }).isDisabled(), true);

    await setAnswer(page, "engine_request:tts_voices", catalog([voice("fr_FR-a", { installed: true }), voice("fr_FR-b", { installed: true, speakers: 2 })]));
    assert.equal(await release(page, "install"), 1);
    await waitInPage(page, () => document.querySelector('.tts-voice-row[data-voice-id="fr_FR-a"]')?.dataset.installed === "true" && !document.querySelector("progress"));

    // "Écouter" reads the sample sentence with the variant chosen in the row.
    await setAnswer(page, "engine_request:tts_voices", { $hold: "speech", value: { cancelled: true } });
    await row(page, "fr_FR-b").locator("select").selectOption("1");
    await row(page, "fr_FR-b").getByRole("button", { name: "Écouter" }).click();
    const calls = await waitForCalls(page, "engine_request", "engine_request:tts_voices");
    const synth = calls.map((call) => call.args.data).filter((data) => data.action === "synthesize");
    assert.deepEqual(
      { voice: synth[0].voice, speaker: synth[0].speaker, text: synth[0].text },
      { voice: "fr_FR-b", speaker: 1, text: "Bonjour et bienvenue sur le live ! Cette voix fonctionne sur votre ordinateur." },
    );
    assert.equal((await speechState(page)).speaking, "true");
    await release(page, "speech");
    await waitInPage(page, () => document.querySelector('[role="alert"]')?.textContent === "La génération de la voix locale a échoué.");
    assert.equal((await speechState(page)).speaking, "false");

    await setAnswer(page, "engine_request:tts_voices", catalog([voice("fr_FR-a", { installed: true }), voice("fr_FR-b")]));
    await page.getByRole("button", { name: "Supprimer la voix fr_FR-b" }).click();
    await page.click('[data-testid="confirmation-confirm"]');
    await waitInPage(page, () => document.querySelector('.tts-voice-row[data-voice-id="fr_FR-b"]')?.dataset.installed === "false");
    const removal = (await callsOf(page, "engine_request", "engine_request:tts_voices")).map((call) => call.args.data).filter((data) => data.action === "remove");
    assert.deepEqual(removal, [{ action: "remove", voice: "fr_FR-b" }]);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });

  it("shows a failed install's text and a refused catalogue", async () => {
    const { context, page } = await ttsPage({
      stored: { engine: "local" },
      voices: catalog([voice("fr_FR-a", { status: "error", error: "Pack de voix refusé : l’archive est illisible ou incomplète." })]),
    });
    await page.click('[data-testid="tts-manage-voices"]');
    await page.getByText("Pack de voix refusé : l’archive est illisible ou incomplète.").waitFor();
    await setAnswer(page, "engine_request:tts_voices", { $error: "Téléchargement de la voix impossible. Vérifie ta connexion Internet et réessaie." });
    await row(page, "fr_FR-a").getByRole("button", { name: "Télécharger" }).click();
    await page.getByText("Téléchargement de la voix impossible. Vérifie ta connexion Internet et réessaie.").waitFor();
    assert.equal(await row(page, "fr_FR-a").getByRole("button", { name: "Télécharger" }).isEnabled(), true);
    await context.close();
  });

  it("offers no test without an installed voice of the language", async () => {
    const { context, page } = await ttsPage({ stored: { engine: "local", language: "de-DE" } });
    await waitForCalls(page, "engine_request", "engine_request:tts_voices");
    assert.equal(await page.getByRole("button", { name: "Tester la voix" }).isDisabled(), true);
    assert.deepEqual(await page.locator('[data-testid="tts-voice"] option').allTextContents(), ["Voix par défaut"]);
    assert.match(await page.locator(".tts-page").textContent(), /Les voix installées du pack fonctionnent hors ligne\./);
    await context.close();
  });
});

describe("allowed viewers", () => {
  it("saves the list normalised, refuses a bad name and keeps the editor open", async () => {
    const { context, page } = await ttsPage();
    await page.click(".tts-list-button");
    const editor = page.locator(".tts-list-editor");
    await editor.locator("textarea").fill("@Alice\nBOB\nalice");
    await editor.locator(".tts-buttons button").first().click();
    await waitInPage(page, () => !document.querySelector(".tts-list-editor"));
    assert.deepEqual((await stored(page)).allowedUsers, ["alice", "bob"]);
    assert.equal(await page.locator(".tts-list-button .tts-count").textContent(), "2");

    await page.click(".tts-list-button");
    assert.equal(await editor.locator("textarea").inputValue(), "alice\nbob");
    await editor.locator("textarea").fill("jean pierre\njean-pierre");
    await editor.locator(".tts-buttons button").first().click();
    assert.equal(
      await editor.getByRole("alert").textContent(),
      "Vérifie les pseudos : lettres, chiffres, points et tirets bas uniquement, 500 maximum.",
    );
    await editor.locator("textarea").fill("jean pierre");
    await editor.locator(".tts-buttons button").first().click();
    await waitInPage(page, () => !document.querySelector(".tts-list-editor"));
    assert.deepEqual((await stored(page)).allowedUsers, ["jean", "pierre"]);
    await page.click(".tts-list-button");
    await editor.getByRole("button", { name: "Annuler" }).last().click();
    assert.deepEqual((await stored(page)).allowedUsers, ["jean", "pierre"]);
    await context.close();
  });

  it("stores each field at once and keeps the values across pages", async () => {
    const { context, page } = await ttsPage();
    await page.fill('[data-testid="tts-user-cooldown"]', "3");
    assert.equal((await stored(page)).userCooldown, 3);
    await page.fill('[data-testid="tts-user-cooldown"]', "");
    assert.equal((await stored(page)).userCooldown, 3);
    await page.fill('[data-testid="tts-max-queue"]', "500");
    assert.equal((await stored(page)).maxQueueLength, 100);
    await page.locator('input[name="tts-comment-type"]').nth(3).check();
    await page.locator('input[maxlength="32"]').fill("!tts");
    await page.getByLabel("Tous les utilisateurs").uncheck();
    assert.match(await page.locator(".tts-page").textContent(), /Aucune catégorie sélectionnée : aucun message ne sera lu\./);
    await page.getByLabel("Membres de la team").check();
    await page.locator('input[max="1000"]').fill("5");
    assert.equal(await page.getByLabel("Top donateurs").isDisabled(), true);
    assert.deepEqual(
      (({ commentType, command, minTeamLevel, users }) => ({ commentType, command, minTeamLevel, all: users.all, team: users.team }))(await stored(page)),
      { commentType: "command", command: "!tts", minTeamLevel: 5, all: false, team: true },
    );
    await page.click('[data-testid="nav-live"]');
    await page.click('[data-testid="nav-tts-chat"]');
    assert.equal(await page.inputValue('[data-testid="tts-max-queue"]'), "100");
    assert.equal(await page.inputValue('input[max="1000"]'), "5");
    await context.close();
  });
});

describe("speech state", () => {
  async function liveChat(page) {
    // At start the engine hears "off"; ticking the box switches it on.
    const [initial] = await waitForCalls(page, "engine_request", "engine_request:tts_chat");
    assert.deepEqual(initial.args.data, { enabled: false });
    await page.click('[data-testid="tts-enabled"]');
    const [, call] = await waitForCalls(page, "engine_request", "engine_request:tts_chat", 2);
    assert.deepEqual(call.args.data, { enabled: true });
    await waitInPage(page, () => document.querySelector(".tts-test .muted")?.textContent === "Réglages enregistrés sur cet appareil");
    await push(page, "engine:event", { kind: "snapshot", data: { ...window_snapshot, generation: 2 } });
  }
  const window_snapshot = snapshot({ states: { ...snapshot().states, tiktok: { status: "connected", text: "Connecté" } } });

  it("shows the message spoken and those waiting, and stops", async () => {
    const { context, page } = await ttsPage({ stored: { language: "en-US", maxQueueLength: 3 } });
    await liveChat(page);
    for (const text of ["one", "two", "three"]) await push(page, "engine:event", { kind: "tts_chat", data: { text, username: "ann" } });
    await waitInPage(page, () => document.querySelector('[data-testid="tts-speech-state"]').dataset.speaking === "true");
    assert.equal((await speechState(page)).text, "Lecture en cours · 2 message(s) en attente");
    await page.evaluate(() => window.__speech.finish());
    await waitInPage(page, () => document.querySelector('[data-testid="tts-speech-state"]').textContent.includes("· 1 message"));
    await page.getByRole("button", { name: "Arrêter la lecture" }).click();
    assert.deepEqual(await speechState(page), { speaking: "false", text: "TTS activé · en attente des messages autorisés du live." });
    assert.deepEqual(await page.evaluate(() => window.__speech.texts()), ["one", "two"]);
    await context.close();
  });

  it("stays responsive under a flood of hostile chat", async () => {
    const { context, page } = await ttsPage({ stored: { language: "en-US", maxQueueLength: 5 } });
    await liveChat(page);
    await page.evaluate(() => {
      const huge = "<img src=x onerror=window.__owned=1>" + "\u0007x".repeat(500_000);
      for (let index = 0; index < 1000; index += 1) {
        window.__fake.push("engine:event", { kind: "tts_chat", data: { text: index === 0 ? huge : `m${index}`, username: `u${index}` } });
      }
    });
    await waitInPage(page, () => document.querySelector('[data-testid="tts-speech-state"]').textContent.includes("· 5 message"));
    const first = await page.evaluate(() => window.__speech.texts()[0]);
    assert.equal(first.length, 300);
    assert.ok(first.startsWith("<img src=x onerror=window.__owned=1> x x"));
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    // Still answering clicks at once.
    await page.getByRole("button", { name: "Arrêter la lecture" }).click({ timeout: 5000 });
    assert.equal((await speechState(page)).speaking, "false");
    await context.close();
  });

  it("says when the chosen language has no voice, system or local", async () => {
    const { context, page } = await ttsPage({ stored: { language: "fr-FR" }, voices: catalog([voice("fr_FR-a")]) });
    await waitForCalls(page, "engine_request", "engine_request:tts_voices");
    assert.match(await page.locator(".tts-page").textContent(), /Aucune voix disponible pour cette langue sur cet appareil\./);
    assert.equal(await page.getByRole("button", { name: "Tester la voix" }).isDisabled(), true);
    await context.close();
  });

  it("reads a language the system's voices do not speak with an installed local voice", async () => {
    const { context, page } = await ttsPage({
      stored: { language: "fr-FR" },
      voices: catalog([voice("espeak-ng.fr-FR", { installed: true, builtIn: true, size: 0 })]),
    });
    const test = page.getByRole("button", { name: "Tester la voix" });
    await waitInPage(page, () => !document.querySelector(".tts-test .button.primary").disabled);
    await setAnswer(page, "engine_request:tts_voices", { $hold: "synthesize", value: { audio: "", cancelled: true } });
    await test.click();
    await waitInPage(page, () => window.__fake.callsOf("engine_request", "engine_request:tts_voices").some((call) => call.args.data.action === "synthesize"));
    const synth = (await callsOf(page, "engine_request", "engine_request:tts_voices")).map((call) => call.args.data).filter((data) => data.action === "synthesize");
    assert.deepEqual(
      synth.map((data) => [data.voice, data.text]),
      [["espeak-ng.fr-FR", "Bonjour et bienvenue sur le live !"]],
    );
    assert.deepEqual(await page.evaluate(() => window.__speech.texts()), []);
    // The system's own voice stays in the library: no removal offered.
    await page.click('[data-testid="tts-manage-voices"]');
    assert.equal(await row(page, "espeak-ng.fr-FR").getByRole("button", { name: /Supprimer/ }).count(), 0);
    await context.close();
  });

  it("speaks with the chosen system voice when the platform gives voices no URI", async () => {
    const { context, page } = await ttsPage({ stored: { language: "en-GB" } });
    const select = page.locator('[data-testid="tts-voice"]');
    assert.deepEqual(await select.locator("option").allTextContents(), ["Voix par défaut", "English (Great Britain)", "English (Scotland)"]);
    for (const name of ["English (Scotland)", "English (Great Britain)"]) {
      await select.selectOption({ label: name });
      await page.getByRole("button", { name: "Tester la voix" }).click();
      await waitInPage(page, (wanted) => window.__speech.voices().at(-1) === wanted, name);
      assert.equal(await select.locator("option:checked").textContent(), name);
    }
    await context.close();
  });
});
