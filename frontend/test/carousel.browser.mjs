// The live page's monthly statistics carousel against a fake shell, on a
// pinned clock and time zone: rotation, polling only while the window is
// visible, the figures with their comparisons and the link to the statistics page.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { baseTable } from "./fixtures.mjs";
import { callsOf, release, setAnswer, startHarness, waitForCalls, waitInPage } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const totals = (over) => ({ lives: 2, seconds: 7200, messages: 40, follows: 6, joins: 30, coins: 120, likes: 900, gifts: 8, shares: 3, viewers: 55, ...over });
const reply = (over = {}) => ({ source: "real", recording: false, recording_error: false, totals: totals(over), points: [], sessions: [] });
const current = reply();
const reference = reply({ lives: 1, seconds: 3600, coins: 100, shares: 0 });

// The 30th of March 2026 at 10:00 in Paris: February is shorter, so its whole month is the reference.
const NOW = new Date("2026-03-30T10:00:00+02:00");

async function liveWindow() {
  const context = await harness.browser.newContext({ locale: "fr-FR", timezoneId: "Europe/Paris" });
  const table = baseTable({ "engine_request:statistics": { $hold: "current", value: current } });
  const page = await context.newPage();
  await page.clock.install({ time: NOW });
  const { installFakeBridge } = await import("./fake-bridge.mjs");
  await page.setViewportSize({ width: 1240, height: 860 });
  await page.addInitScript(installFakeBridge, { label: "main", table });
  await page.goto(harness.url);
  // First poll: the month so far, then the reference, answered one after the other.
  await waitForCalls(page, "engine_request", "engine_request:statistics", 1);
  await setAnswer(page, "engine_request:statistics", { $hold: "reference", value: reference });
  await release(page, "current");
  await waitForCalls(page, "engine_request", "engine_request:statistics", 2);
  await setAnswer(page, "engine_request:statistics", current);
  await release(page, "reference");
  await page.waitForSelector('[data-testid="monthly-carousel"][data-loaded="true"]');
  return { context, page };
}

const carousel = '[data-testid="monthly-carousel"]';
const attr = (page, selector, name) => page.getAttribute(selector, name);
const statisticsCalls = async (page) => (await callsOf(page, "engine_request", "engine_request:statistics")).length;

function setHidden(page, hidden) {
  return page.evaluate((hidden) => {
    Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);
}

describe("monthly carousel", () => {
  it("asks the month and all of the shorter February, and shows the figures with their changes", async () => {
    const { context, page } = await liveWindow();
    const [month, february] = await callsOf(page, "engine_request", "engine_request:statistics");
    assert.deepEqual(
      [month.args.data.action, month.args.data.start, month.args.data.end],
      ["query", "2026-02-28T23:00:00.000Z", "2026-03-30T08:00:00.000Z"],
    );
    assert.deepEqual([february.args.data.start, february.args.data.end], ["2026-01-31T23:00:00.000Z", "2026-02-28T23:00:00.000Z"]);
    assert.equal(await attr(page, carousel, "data-reference-clamped"), "true");
    assert.equal(await page.textContent('[data-testid="monthly-reference"]'), "Référence : février 2026 complet (mois plus court).");

    assert.equal(await attr(page, '[data-testid="monthly-stat-coins"]', "data-value"), "120");
    const change = '[data-testid="monthly-change-coins"]';
    assert.deepEqual([await attr(page, change, "data-kind"), await attr(page, change, "data-ratio")], ["percent", "0.2"]);
    assert.match(await page.textContent(change), /^\+20\s?%$/);
    // 60 coins an hour against 100: down 40 %.
    const hourly = '[data-testid="monthly-hourly-coins"]';
    assert.equal(await attr(page, hourly, "data-ratio"), "-0.4");
    assert.match(await page.textContent(hourly), /^Par h de live : -40\s?%$/);
    assert.equal(await page.textContent('[data-testid="monthly-stat-coins"] .monthly-card-unit'), "pièces TikTok");
    assert.equal(await attr(page, '[data-testid="monthly-hourly-peak"]', "data-kind"), "none");
    await context.close();
  });

  it("turns its pages by itself, stops while hovered, and wraps with the arrows", async () => {
    const { context, page } = await liveWindow();
    await page.mouse.move(5, 5);
    assert.equal(await attr(page, carousel, "data-page"), "0");
    await page.clock.fastForward(6_000);
    await waitInPage(page, (selector) => document.querySelector(selector).dataset.page === "1", carousel);
    assert.ok(await page.locator('[data-testid="monthly-stat-follows"]').isVisible());

    await page.hover('[data-testid="monthly-stat-follows"]');
    await waitInPage(page, (selector) => document.querySelector(selector).dataset.rotating === "false", carousel);
    await page.clock.fastForward(13_000);
    assert.equal(await attr(page, carousel, "data-page"), "1");

    await page.click('[data-testid="monthly-next"]');
    assert.equal(await attr(page, carousel, "data-page"), "2");
    await page.click('[data-testid="monthly-next"]');
    assert.equal(await attr(page, carousel, "data-page"), "0");
    await page.click('[data-testid="monthly-previous"]');
    assert.equal(await attr(page, carousel, "data-page"), "2");
    await page.click('[data-testid="monthly-page-1"]');
    assert.equal(await attr(page, '[data-testid="monthly-page-1"]', "aria-pressed"), "true");
    await context.close();
  });

  it("polls every 15 s only while the window is visible, and at once when it shows again", async () => {
    const { context, page } = await liveWindow();
    assert.equal(await statisticsCalls(page), 2);
    await page.clock.fastForward(15_000);
    await waitForCalls(page, "engine_request", "engine_request:statistics", 4);

    await setHidden(page, true);
    await waitInPage(page, (selector) => document.querySelector(selector).dataset.rotating === "false", carousel);
    await page.clock.fastForward(60_000);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    assert.equal(await statisticsCalls(page), 4);

    await setHidden(page, false);
    await waitForCalls(page, "engine_request", "engine_request:statistics", 6);
    await context.close();
  });

  it("opens the statistics page from a figure and from the link", async () => {
    const { context, page } = await liveWindow();
    await page.click('[data-testid="monthly-stat-coins"]');
    await page.waitForSelector(".main-content.page-statistics");
    await page.click('[data-testid="nav-live"]');
    await page.waitForSelector(carousel);
    await page.getByRole("button", { name: "Voir les statistiques" }).click();
    await page.waitForSelector(".main-content.page-statistics");
    assert.equal(await page.textContent("h1"), "Tes lives en chiffres");
    await context.close();
  });
});
