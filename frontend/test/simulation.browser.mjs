// The simulation window: taking over a running simulation, sending rate
// changes once the user pauses, and start/stop, against a fake shell.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { baseTable, simulationIdle } from "./fixtures.mjs";
import { callsOf, openView, push, startHarness, waitForCalls, waitInPage, waitQuiet } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const running = {
  ...simulationIdle,
  active: true,
  reserved: true,
  status: "running",
  rates: { likes: 50, messages: 1, follows: 0.2 },
};

async function simulationWindow(state) {
  const context = await harness.browser.newContext({ locale: "fr-FR" });
  const table = baseTable({
    "simulation_request:state": state,
    "simulation_request:rates": null,
    "simulation_request:start": { ...running, rates: { likes: 0, messages: 0, follows: 0 } },
    "simulation_request:stop": simulationIdle,
  });
  const page = await openView(context, harness.url, { hash: "#simulation", bridge: { label: "simulation", table } });
  await waitForCalls(page, "simulation_request", "simulation_request:state");
  return { context, page };
}

/**
 * Types into rate fields the way a user does, one value after another with
 * short pauses, all inside the page: a round trip to the test between two
 * fields could outlast the window's grouping of quick changes on a busy machine.
 */
function typeQuickly(page, steps) {
  return page.evaluate(async (steps) => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    for (const [testId, value] of steps) {
      const input = document.querySelector(`[data-testid="${testId}"]`);
      setter.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      await new Promise((done) => setTimeout(done, 40));
    }
  }, steps);
}

const rateCalls = (page) => callsOf(page, "simulation_request", "simulation_request:rates");

describe("simulation window", () => {
  it("shows the running simulation's rates and sends one update for quick changes", async () => {
    const { context, page } = await simulationWindow(running);
    await waitInPage(page, () => document.querySelector('[data-testid="simulation-likes"]').value === "50");
    assert.equal(await page.getAttribute('[data-testid="simulation-window"]', "data-active"), "true");
    // Taking over sends the rates once.
    await waitForCalls(page, "simulation_request", "simulation_request:rates", 1);
    await waitQuiet(page, 400);
    assert.equal((await rateCalls(page)).length, 1);

    await typeQuickly(page, [
      ["simulation-likes", "6"],
      ["simulation-likes", "60"],
      ["simulation-likes", "600"],
      ["simulation-messages", "2"],
    ]);
    const calls = await waitForCalls(page, "simulation_request", "simulation_request:rates", 2);
    await waitQuiet(page, 400);
    assert.equal((await rateCalls(page)).length, 2);
    assert.deepEqual(calls[1].args.data, { action: "rates", rates: { likes: 600, messages: 2, follows: 0.2 } });

    await typeQuickly(page, [["simulation-follows", ""]]);
    const cleared = await waitForCalls(page, "simulation_request", "simulation_request:rates", 3);
    assert.deepEqual(cleared[2].args.data.rates, { likes: 600, messages: 2, follows: 0 });
    await context.close();
  });

  it("while stopped, a change sends nothing and the next start uses it", async () => {
    const { context, page } = await simulationWindow(simulationIdle);
    await page.waitForSelector('[data-testid="simulation-window"][data-active="false"]');
    assert.equal(await page.inputValue('[data-testid="simulation-likes"]'), "10");
    await typeQuickly(page, [["simulation-likes", "25"]]);
    await waitQuiet(page, 400);
    assert.equal((await rateCalls(page)).length, 0);

    await page.click('[data-testid="simulation-toggle"]');
    const [start] = await waitForCalls(page, "simulation_request", "simulation_request:start");
    assert.deepEqual(start.args.data, { action: "start", rates: { likes: 25, messages: 1, follows: 0.2 } });
    await push(page, "simulation:state", { ...running, rates: { likes: 25, messages: 1, follows: 0.2 } });
    await page.waitForSelector('[data-testid="simulation-window"][data-active="true"]');
    assert.equal(await page.textContent('[data-testid="simulation-toggle"]'), "Arrêter la simulation");
    // The state turning active sends the window's rates.
    const [rates] = await waitForCalls(page, "simulation_request", "simulation_request:rates");
    assert.deepEqual(rates.args.data.rates, { likes: 25, messages: 1, follows: 0.2 });

    await page.click('[data-testid="simulation-toggle"]');
    await waitForCalls(page, "simulation_request", "simulation_request:stop");
    await context.close();
  });

  it("shows a refused rate change in the banner", async () => {
    const { context, page } = await simulationWindow(running);
    await waitForCalls(page, "simulation_request", "simulation_request:rates", 1);
    await page.evaluate(() => window.__fake.set("simulation_request:rates", { $error: "Débit de simulation invalide." }));
    await typeQuickly(page, [["simulation-likes", "20000"]]);
    await page.waitForSelector('[role="alert"]');
    assert.equal(await page.textContent('[role="alert"] .banner-text'), "Débit de simulation invalide.");
    await context.close();
  });
});
