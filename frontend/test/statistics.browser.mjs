// The statistics page against a fake shell: the query it sends, replies that
// come back late or out of order, the history of lives, the chart's points and
// keyboard tooltip, both themes and languages, and a measure of drawing ninety
// days of points.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { baseTable } from "./fixtures.mjs";
import { callsOf as harnessCallsOf, openView, release, setAnswer, startHarness, waitForCalls as harnessWaitForCalls, waitInPage } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const LOCALES = { fr: "fr-FR", en: "en-US" };
const SERIES = ["messages", "follows", "joins", "coins", "likes", "gifts", "shares", "viewers"];
const DAY = 86_400_000;

function session(id, streamer, startedAt, overrides = {}) {
  return {
    id,
    streamer,
    started: new Date(startedAt).toISOString(),
    ended: new Date(startedAt + 2 * 3_600_000).toISOString(),
    last_seen: new Date(startedAt + 2 * 3_600_000).toISOString(),
    status: "ended",
    seconds: 7_260,
    totals: { messages: 120, follows: 4, gifts: 9, coins: 1_500 },
    ...overrides,
  };
}

/** A reply of `count` daily points; point i has messages 10·i + 1 so each point is recognisable. */
function reply({ count = 30, streamer = "lea", sessions, ...overrides } = {}) {
  const first = Date.now() - count * DAY;
  const points = Array.from({ length: count }, (_, i) => {
    const values = Object.fromEntries(SERIES.map((id, k) => [id, (i * 7 + k * 13) % 50]));
    return { at: new Date(first + i * DAY).toISOString(), ...values, messages: 10 * i + 1, follows: i % 5 === 2 ? null : i };
  });
  return {
    source: "real",
    recording: false,
    recording_error: false,
    totals: { lives: 2, seconds: 14_520, messages: 12_345, follows: 67, joins: 890, coins: 4_321, likes: 100_000, gifts: 12, shares: 3, viewers: null },
    points,
    sessions: sessions ?? [session("live-1", streamer, Date.now() - 3 * DAY), session("live-2", "lea", Date.now() - 2 * DAY, { status: "interrupted" })],
    ...overrides,
  };
}

const carouselCalls = new WeakMap();
const skipped = (page, key) => (key === "engine_request:statistics" ? carouselCalls.get(page) ?? 0 : 0);
/** The page's calls, without the carousel's statistics queries made before the test opened the page. */
const callsOf = async (page, command, key) => (await harnessCallsOf(page, command, key)).slice(skipped(page, key));
const waitForCalls = async (page, command, key, count = 1) =>
  (await harnessWaitForCalls(page, command, key, count + skipped(page, key))).slice(skipped(page, key));

async function statisticsPage({ language = "fr", theme = "dark", statistics = reply(), width = 1240, reducedMotion = "no-preference", clock } = {}) {
  const context = await harness.browser.newContext({ locale: LOCALES[language], reducedMotion });
  if (clock) await context.clock.install({ time: clock });
  await context.addInitScript((theme) => localStorage.setItem("brindle.theme", theme), theme);
  // The live page's monthly carousel asks for this month's figures before the
  // test reaches the statistics page. Its query is never answered, so it asks
  // exactly once (no comparison query after it, no poll 15 s later on a slow
  // machine), and that one call is set aside: the counts below are the
  // statistics page's own.
  const table = baseTable({ "engine_request:statistics": { $hold: "carousel", value: reply() } });
  const page = await openView(context, harness.url, { bridge: { label: "main", table }, width });
  await page.waitForSelector('[data-testid="live-status"]');
  carouselCalls.set(page, (await harnessWaitForCalls(page, "engine_request", "engine_request:statistics")).length);
  await setAnswer(page, "engine_request:statistics", statistics);
  await page.click('[data-testid="nav-statistics"]');
  await page.waitForSelector('[data-testid="statistics-panel"]');
  return { context, page };
}

const statisticsCalls = async (page) => (await callsOf(page, "engine_request", "engine_request:statistics")).map((call) => call.args.data);
const loaded = (page) => waitInPage(page, () => document.querySelector('[data-testid="statistics-panel"]')?.dataset.loaded === "true");
const heading = (page) => page.locator(".statistics-heading h2").textContent();
/** Two painted frames: whatever a settled reply would render has rendered. */
const settle = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

describe("statistics query", () => {
  it("asks for the last 30 days in daily buckets and shows the totals", async () => {
    const { context, page } = await statisticsPage();
    const [data] = await waitForCalls(page, "engine_request", "engine_request:statistics");
    assert.equal(data.args.data.action, "query");
    assert.equal("session_id" in data.args.data, false);
    const { start, end, boundaries } = data.args.data;
    assert.equal(boundaries[0], Date.parse(start) / 1000);
    assert.equal(boundaries.at(-1), Date.parse(end) / 1000);
    assert.ok(boundaries.length >= 30 && boundaries.length <= 32, String(boundaries.length));
    await loaded(page);
    assert.equal(await heading(page), "L’activité de tes lives");
    assert.equal(await page.locator(".statistics-summary").textContent(), "2 lives · 4 h 2 min enregistrées");
    assert.equal((await page.locator('[data-testid="statistics-toggle-messages"] strong').textContent()).replace(/\s/g, " "), "12 345");
    assert.equal(await page.locator('[data-testid="statistics-toggle-viewers"] strong').textContent(), "—");
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });

  it("never shows a reply that comes back after the selection changed", async () => {
    const { context, page } = await statisticsPage({ statistics: { $hold: "thirty", value: reply({ streamer: "ancien" }) } });
    await waitForCalls(page, "engine_request", "engine_request:statistics");
    await setAnswer(page, "engine_request:statistics", { $hold: "seven", value: reply({ streamer: "actuel" }) });
    await page.selectOption('[data-testid="statistics-period"]', "7");
    await waitForCalls(page, "engine_request", "engine_request:statistics", 2);
    // Out of order: the newer reply first, then the older one.
    assert.equal(await release(page, "seven"), 1);
    await loaded(page);
    assert.equal(await release(page, "thirty"), 1);
    await settle(page);
    assert.deepEqual(await page.locator("button[data-live-id]").evaluateAll((rows) => rows.map((row) => row.nextElementSibling.textContent)), [
      "@actuel",
      "@lea · Interrompu",
    ]);

    // A reply to a selection that was left is dropped too, and the page asks again.
    await setAnswer(page, "engine_request:statistics", { $hold: "late", value: reply({ streamer: "tardif" }) });
    await page.selectOption('[data-testid="statistics-period"]', "90");
    await waitForCalls(page, "engine_request", "engine_request:statistics", 3);
    await setAnswer(page, "engine_request:statistics", reply({ streamer: "final" }));
    await page.selectOption('[data-testid="statistics-period"]', "1");
    await waitInPage(page, () => document.querySelector("button[data-live-id]")?.nextElementSibling.textContent === "@final");
    await release(page, "late");
    await settle(page);
    assert.equal(await page.locator("button[data-live-id]").first().locator("xpath=following-sibling::span").textContent(), "@final");
    await context.close();
  });

  it("sends nothing for an invalid custom range and explains why", async () => {
    const { context, page } = await statisticsPage();
    await loaded(page);
    await page.selectOption('[data-testid="statistics-period"]', "custom");
    // The custom period starts with the last 30 days, which is asked for at once.
    const before = (await waitForCalls(page, "engine_request", "engine_request:statistics", 2)).length;
    await page.fill('[data-testid="statistics-to"]', "2026-03-09");
    await page.locator('[role="alert"]').filter({ hasText: "La date de début doit précéder la date de fin." }).waitFor();
    assert.equal(await page.getAttribute('[data-testid="statistics-panel"]', "data-loaded"), "false");
    await page.fill('[data-testid="statistics-from"]', "2026-03-09");
    await waitInPage(page, () => !document.querySelector('[role="alert"]'));
    await waitForCalls(page, "engine_request", "engine_request:statistics", before + 1);
    await loaded(page);
    const calls = await statisticsCalls(page);
    // Only the valid range was asked for: one local day in hourly buckets.
    assert.equal(calls.length, before + 1);
    assert.ok([24, 25, 26].includes(calls.at(-1).boundaries.length), String(calls.at(-1).boundaries.length));
    await context.close();
  });

  it("keeps the data of the same selection when a query fails, not of another", async () => {
    const { context, page } = await statisticsPage();
    await loaded(page);
    await setAnswer(page, "engine_request:statistics", { $error: "Le moteur ne répond pas." });
    await page.click(".statistics-refresh");
    await page.locator('[role="alert"]').filter({ hasText: "Le moteur ne répond pas." }).waitFor();
    assert.equal(await page.locator("button[data-live-id]").count(), 2);
    await page.selectOption('[data-testid="statistics-period"]', "7");
    await waitForCalls(page, "engine_request", "engine_request:statistics", 3);
    await page.locator('[role="alert"]').filter({ hasText: "Le moteur ne répond pas." }).waitFor();
    await waitInPage(page, () => document.querySelector('[data-testid="statistics-panel"]').dataset.loaded === "false");
    assert.equal(await page.locator("button[data-live-id]").count(), 0);
    await context.close();
  });

  it("shows the empty panel for a reply that is not real data, and the saving failure", async () => {
    const { context, page } = await statisticsPage({ statistics: reply({ totals: { ...reply().totals, lives: 0 }, sessions: [] }) });
    await loaded(page);
    await page.locator(".stats-empty").getByText("Aucun live sur cette période").waitFor();
    await setAnswer(page, "engine_request:statistics", reply({ source: "demo" }));
    await page.click(".statistics-refresh");
    await waitForCalls(page, "engine_request", "engine_request:statistics", 2);
    await waitInPage(page, () => document.querySelector('[data-testid="statistics-panel"]').dataset.loaded === "false" && !document.querySelector(".statistics-refresh").disabled);
    assert.equal(await page.locator("button[data-live-id]").count(), 0);
    await page.locator(".stats-empty").waitFor();
    await setAnswer(page, "engine_request:statistics", reply({ recording_error: true }));
    await page.click(".statistics-refresh");
    await loaded(page);
    await page.locator('[role="alert"]').filter({ hasText: "Sauvegarde des statistiques indisponible." }).waitFor();
    await context.close();
  });
});

describe("history of lives", () => {
  it("explores a live from its row and follows it when it stops", async () => {
    const recording = session("live-1", "lea", Date.now() - 3_600_000, { status: "recording", ended: "" });
    const { context, page } = await statisticsPage({ statistics: reply({ sessions: [recording], recording: true }) });
    await loaded(page);
    assert.equal(await page.locator(".statistics-recording").textContent(), "Enregistrement en cours");
    assert.equal(await page.locator("button[data-live-id]").getAttribute("data-live-id"), "live-1");
    const stopped = { ...recording, status: "ended", ended: new Date(Date.now() - 600_000).toISOString() };
    await setAnswer(page, "engine_request:statistics", reply({ sessions: [stopped] }));
    const before = (await statisticsCalls(page)).length;
    await page.click('button[data-live-id="live-1"]');
    await waitInPage(page, () => document.querySelector(".statistics-heading h2")?.textContent === "@lea");
    assert.equal(await page.locator('[data-testid="statistics-live"]').inputValue(), "live-1");
    assert.equal(await page.locator('[data-testid="statistics-cumulative"]').isChecked(), true);
    assert.equal(await page.locator("tr.selected button").getAttribute("data-live-id"), "live-1");
    // The first ask follows "now"; the reply says the live stopped, which asks again up to its end.
    const calls = await waitForCalls(page, "engine_request", "engine_request:statistics", before + 2);
    const [running, ended] = calls.slice(before).map((call) => call.args.data);
    assert.equal(running.session_id, "live-1");
    assert.equal(ended.end, new Date(Math.floor(Date.parse(stopped.ended) / 60_000) * 60_000 + 60_000).toISOString());
    assert.ok(Date.parse(running.end) > Date.parse(ended.end));
    assert.equal(ended.boundaries[1] - ended.boundaries[0], 60);

    // Back to all lives: no live, cumulative off.
    await page.selectOption('[data-testid="statistics-live"]', "");
    await waitInPage(page, () => document.querySelector(".statistics-heading h2")?.textContent === "L’activité de tes lives");
    assert.equal(await page.locator('[data-testid="statistics-cumulative"]').isChecked(), false);
    await context.close();
  });

  it("asks again every 15 s for a live being recorded, its end moving with the clock", async () => {
    // Once the page is open its clock stands still at 36 s past the next
    // minute, and moves only when the test moves it: the asks land at :36,
    // :51 and :06 of the minute after, whatever time a slow machine took.
    const now = Date.parse("2026-12-17T09:00:35Z");
    const recording = session("live-9", "lea", Date.parse("2026-12-17T08:00:10Z"), { status: "recording", ended: "" });
    const { context, page } = await statisticsPage({ clock: now, statistics: reply({ sessions: [recording], recording: true }) });
    await loaded(page);
    const minute = 60_000;
    const next = Math.ceil((await page.evaluate(() => Date.now())) / minute) * minute;
    await page.clock.pauseAt(next + 36_000);
    const endAt = (minutes) => new Date(next + minutes * minute).toISOString();
    await page.click('button[data-live-id="live-9"]');
    const ends = async () =>
      (await statisticsCalls(page)).filter((data) => data.session_id === "live-9").map((data) => [data.start, data.end]);
    await waitInPage(page, () => window.__fake.callsOf("engine_request", "engine_request:statistics").some((call) => call.args.data.session_id));
    await page.clock.runFor(15_000);
    await waitInPage(page, () => window.__fake.callsOf("engine_request", "engine_request:statistics").filter((call) => call.args.data.session_id).length >= 2);
    await page.clock.runFor(15_000);
    await waitInPage(page, () => window.__fake.callsOf("engine_request", "engine_request:statistics").filter((call) => call.args.data.session_id).length >= 3);
    const [first, second, third] = await ends();
    assert.deepEqual(first, ["2026-12-17T08:00:00.000Z", endAt(1)]);
    assert.deepEqual(second, ["2026-12-17T08:00:00.000Z", endAt(1)]);
    assert.deepEqual(third, ["2026-12-17T08:00:00.000Z", endAt(2)]);
    await context.close();
  });
});

describe("statistics chart", () => {
  it("draws one path per selected series and reads points with the keyboard", async () => {
    const { context, page } = await statisticsPage({ statistics: reply({ count: 12 }) });
    await loaded(page);
    const chart = page.locator('[data-testid="statistics-chart"]');
    assert.equal(await chart.getAttribute("data-point-count"), "12");
    assert.deepEqual(await page.locator(".statistics-series").evaluateAll((groups) => groups.map((group) => group.dataset.series)), [
      "messages",
      "follows",
      "joins",
      "coins",
    ]);
    await page.click('[data-testid="statistics-toggle-follows"]');
    await page.click('[data-testid="statistics-toggle-viewers"]');
    assert.deepEqual(await page.locator(".statistics-series").evaluateAll((groups) => groups.map((group) => group.dataset.series)), [
      "messages",
      "joins",
      "coins",
      "viewers",
    ]);
    assert.equal(await page.locator('[data-series="viewers"] path').getAttribute("stroke-dasharray"), "6 4");

    const tooltipValue = () => page.locator('.statistics-tooltip-row[data-series="messages"] b').textContent();
    await chart.focus();
    await page.locator(".statistics-tooltip").waitFor();
    assert.equal(await tooltipValue(), "111");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await tooltipValue(), "101");
    await page.keyboard.press("Home");
    assert.equal(await tooltipValue(), "1");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await tooltipValue(), "1");
    await page.keyboard.press("ArrowRight");
    assert.equal(await tooltipValue(), "11");
    await page.keyboard.press("End");
    assert.equal(await tooltipValue(), "111");
    // Cumulative: real running sums in the tooltip (1 + 11 + … + 111 = 672).
    await page.click('[data-testid="statistics-cumulative"]');
    await chart.focus();
    await page.locator(".statistics-tooltip").waitFor();
    assert.equal(await tooltipValue(), "672");
    await page.locator('[data-testid="statistics-period"]').focus();
    await waitInPage(page, () => !document.querySelector(".statistics-tooltip"));

    for (const id of ["messages", "joins", "coins", "viewers"]) await page.click(`[data-testid="statistics-toggle-${id}"]`);
    await page.getByText("Sélectionne au moins un indicateur pour afficher sa courbe.").waitFor();
    assert.equal(await page.locator('[data-testid="statistics-chart"]').count(), 0);
    assert.equal(await page.locator('[data-testid="statistics-toggle-likes"] strong').isVisible(), true);
    await context.close();
  });

  it("follows the pointer and leaves no tooltip behind", async () => {
    const { context, page } = await statisticsPage({ statistics: reply({ count: 5 }) });
    await loaded(page);
    const box = await page.locator('[data-testid="statistics-chart"]').boundingBox();
    await page.mouse.move(box.x + 54, box.y + 100);
    await page.locator(".statistics-tooltip").waitFor();
    assert.equal(await page.locator('.statistics-tooltip-row[data-series="messages"] b').textContent(), "1");
    await page.mouse.move(box.x + box.width - 5, box.y + 100);
    await waitInPage(page, () => document.querySelector('.statistics-tooltip-row[data-series="messages"] b')?.textContent === "41");
    const tooltip = await page.locator(".statistics-tooltip").boundingBox();
    assert.ok(tooltip.x + tooltip.width <= box.x + box.width, "tooltip stays inside the chart");
    await page.mouse.move(box.x + box.width / 2, box.y + box.height + 200);
    await waitInPage(page, () => !document.querySelector(".statistics-tooltip"));
    await context.close();
  });

  it("survives a refresh with fewer points while the pointer rests on the last one", async () => {
    const { context, page } = await statisticsPage({ statistics: reply({ count: 30 }) });
    await loaded(page);
    const box = await page.locator('[data-testid="statistics-chart"]').boundingBox();
    await page.mouse.move(box.x + box.width - 22, box.y + 100);
    await waitInPage(page, () => document.querySelector('.statistics-tooltip-row[data-series="messages"] b')?.textContent === "291");
    await setAnswer(page, "engine_request:statistics", reply({ count: 4 }));
    // A click in the page, not with the mouse: the pointer stays over the chart.
    await page.evaluate(() => document.querySelector(".statistics-refresh").click());
    await waitInPage(page, () => document.querySelector('[data-testid="statistics-chart"]')?.dataset.pointCount === "4");
    await settle(page);
    assert.equal(await page.locator(".statistics-tooltip").count(), 0);
    await page.mouse.move(box.x + box.width - 21, box.y + 100);
    await waitInPage(page, () => document.querySelector('.statistics-tooltip-row[data-series="messages"] b')?.textContent === "31");
    assert.equal(await page.locator('[data-testid="nav-statistics"]').isVisible(), true);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });

  it("reveals a new curve from the right edge, without touching the others, unless motion is reduced", async () => {
    for (const reducedMotion of ["no-preference", "reduce"]) {
      const { context, page } = await statisticsPage({ reducedMotion });
      await loaded(page);
      await page.evaluate(() => {
        window.__firstPath = document.querySelector('[data-series="messages"] path');
      });
      await page.click('[data-testid="statistics-toggle-likes"]');
      await page.locator('[data-series="likes"] path').waitFor();
      const reveal = await page.locator('[data-series="likes"] .statistics-reveal').evaluate((rect) => ({
        keyframes: rect.getAnimations().flatMap((animation) => animation.effect.getKeyframes().map((frame) => frame.transform)),
        origin: getComputedStyle(rect).transformOrigin,
        width: rect.getBBox().width,
        kept: document.querySelector('[data-series="messages"] path') === window.__firstPath,
      }));
      assert.equal(reveal.kept, true);
      if (reducedMotion === "reduce") assert.deepEqual(reveal.keyframes, []);
      else {
        assert.deepEqual(reveal.keyframes, ["scaleX(0)", "scaleX(1)"]);
        assert.equal(Number.parseFloat(reveal.origin), reveal.width);
      }
      await context.close();
    }
  });

  for (const [language, theme, texts, coins] of [
    ["fr", "dark", ["Historique des lives", "Évolution dans le temps", "Messages reçus", "VUE D’ENSEMBLE"], "rgb(227, 172, 53)"],
    ["en", "light", ["Live history", "Activity over time", "Messages received", "OVERVIEW"], "rgb(150, 96, 0)"],
  ]) {
    it(`reads in ${language} with the ${theme} theme`, async () => {
      const { context, page } = await statisticsPage({ language, theme });
      await loaded(page);
      const body = await page.locator('[data-testid="statistics-panel"]').textContent();
      for (const text of texts) assert.ok(body.includes(text), text);
      assert.equal(await page.locator('[data-series="coins"] path').evaluate((path) => getComputedStyle(path).stroke), coins);
      assert.equal(await page.locator('[data-testid="statistics-chart"]').getAttribute("aria-label"), language === "fr" ? "Graphique des statistiques du live" : "Live statistics chart");
      // Ninety-one recorded minutes as 4 h 2 min in either language; the count in the language's digits.
      assert.equal((await page.locator('[data-testid="statistics-toggle-likes"] strong').textContent()).replace(/\s/g, " "), language === "fr" ? "100 000" : "100,000");
      assert.deepEqual(page.pageErrors, []);
      await context.close();
    });
  }
});

describe("statistics render measure", () => {
  it("draws ninety days of points for all eight series (printed, not asserted)", async () => {
    const { context, page } = await statisticsPage({ statistics: reply({ count: 30 }) });
    await loaded(page);
    for (const id of ["likes", "gifts", "shares", "viewers"]) await page.click(`[data-testid="statistics-toggle-${id}"]`);
    await setAnswer(page, "engine_request:statistics", reply({ count: 90 }));
    await page.evaluate(() => {
      const frames = [];
      window.__frames = frames;
      const tick = (time) => {
        frames.push(time);
        if (frames.length < 120) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      performance.mark("statistics-90-start");
    });
    await page.selectOption('[data-testid="statistics-period"]', "90");
    await waitInPage(page, () => document.querySelector('[data-testid="statistics-chart"]')?.dataset.pointCount === "90");
    await page.evaluate(() => performance.mark("statistics-90-drawn"));
    await waitInPage(page, () => window.__frames.length >= 120);
    const result = await page.evaluate(() => {
      const measure = performance.measure("statistics-90", "statistics-90-start", "statistics-90-drawn");
      const gaps = window.__frames.slice(1).map((time, i) => time - window.__frames[i]);
      const typical = [...gaps].sort((a, b) => a - b)[Math.floor(gaps.length / 2)];
      return {
        drawnMs: measure.duration,
        longestFrameMs: Math.max(...gaps),
        typicalFrameMs: typical,
        droppedFrames: gaps.filter((gap) => gap > typical * 1.5).length,
        paths: document.querySelectorAll(".statistics-series path").length,
      };
    });
    console.log(
      `statistics, 90 days × 8 series: drawn ${result.drawnMs.toFixed(1)} ms after the period change; ` +
        `frames: typical ${result.typicalFrameMs.toFixed(1)} ms, longest ${result.longestFrameMs.toFixed(1)} ms, ` +
        `${result.droppedFrames} over 1.5× typical (${result.paths} paths)`,
    );
    assert.equal(result.paths, 8);
    await context.close();
  });
});
