// The interactions road of the self-test, played in the main window with the
// real engine and rehearsal server: a profile with one gift row (a key press
// and a webhook) is made through the page's own controls and saved by its
// autosave; a rehearsal, started from the simulation window's own button, then
// sets the row off once through "trigger"; with the
// automatic actions switched off, the rehearsal's own gifts set off nothing;
// a last "trigger" closes the run, so that anything the switched-off gifts had
// wrongly queued would reach the receiver before it.
//
// The harness gives the webhook address and the key in local storage (key
// "brindle.smoke-interactions"), and counts what reached its receiver and its
// X window itself: the report says what the studio did and saw.
import { engineRequest, invokeCommand, listenEvent, simulationRequest, type JsonValue } from "./bridge";
import { translate } from "./i18n/language";
import type { SimulationState, Snapshot } from "./studio/types";

const SCENARIO_KEY = "brindle.smoke-interactions";
const PROFILE_NAME = "Road";
const GIFT = "Rose";
const WEBHOOK_NAME = "Webhook";

// Generous: a loaded machine starts the engine and the rehearsal server slowly.
const DEADLINE_MS = 120_000;
const POLL_MS = 50;
const STATE_POLL_MS = 150;
// Gifts of the switched-off phase that must go by without setting anything off.
const IGNORED_GIFTS = 3;
// The rehearsal's ambient gifts follow its likes: at this rate about two a second.
const GIFT_RATES = { likes: 10000, messages: 0, follows: 0 };
const QUIET_RATES = { likes: 0, messages: 0, follows: 0 };

interface Scenario {
  webhook_url: string;
  key: string;
}

interface LogRecord {
  kind?: string;
  entries?: { id?: number; text?: string }[];
}

function pause(ms: number): Promise<void> {
  return new Promise((done) => window.setTimeout(done, ms));
}

function nextFrame(): Promise<void> {
  return new Promise((done) => requestAnimationFrame(() => done()));
}

async function waitFor<T>(what: string, probe: () => T | null | undefined | false | Promise<T | null | undefined | false>, pauseMs = POLL_MS): Promise<T> {
  const deadline = performance.now() + DEADLINE_MS;
  for (;;) {
    const value = await probe();
    if (value !== null && value !== undefined && value !== false) return value;
    if (performance.now() > deadline) throw new Error(`Timed out waiting for ${what}`);
    await pause(pauseMs);
  }
}

function readScenario(): Scenario {
  const raw = localStorage.getItem(SCENARIO_KEY);
  const parsed = raw ? (JSON.parse(raw) as Partial<Scenario>) : {};
  if (typeof parsed.webhook_url !== "string" || typeof parsed.key !== "string") {
    throw new Error(`No scenario in local storage (${SCENARIO_KEY})`);
  }
  return { webhook_url: parsed.webhook_url, key: parsed.key };
}

function panel(): HTMLElement {
  const found = document.querySelector<HTMLElement>('[data-testid="interactions-panel"]');
  if (!found || found.hidden) throw new Error("The interactions page is not shown");
  return found;
}

function inPanel<E extends HTMLElement>(selector: string): E | null {
  return panel().querySelector<E>(selector);
}

function enabled<E extends HTMLButtonElement | HTMLInputElement>(element: E | null): E | null {
  return element && !element.disabled && !element.closest("fieldset:disabled") ? element : null;
}

function buttonNamed(text: string, scope: ParentNode = panel()): HTMLButtonElement | null {
  const wanted = translate(text);
  return Array.from(scope.querySelectorAll<HTMLButtonElement>("button")).find((button) => button.textContent?.trim() === wanted) ?? null;
}

function typeInto(input: HTMLInputElement, value: string): void {
  // Through the element's own setter, so that the view sees a user's edit.
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

async function click(what: string, find: () => HTMLButtonElement | HTMLInputElement | null): Promise<void> {
  (await waitFor(what, () => enabled(find()))).click();
  await nextFrame();
}

async function fill(what: string, selector: string, value: string): Promise<void> {
  const input = await waitFor(what, () => enabled(inPanel<HTMLInputElement>(selector)));
  typeInto(input, value);
  await waitFor(`${what} to read ${value}`, () => inPanel<HTMLInputElement>(selector)?.value === value);
}

function saveState(): string {
  return inPanel('[data-testid="interaction-save-status"]')?.dataset.state ?? "";
}

async function saved(what: string): Promise<void> {
  await waitFor(`the autosave after ${what}`, () => saveState() === "saved");
}

const snapshot = () => engineRequest<Snapshot>({ operation: "snapshot", data: {} });
const simulationState = () => simulationRequest<SimulationState>({ action: "state" });

function asJson(value: unknown): JsonValue {
  return JSON.parse(JSON.stringify(value)) as JsonValue;
}

// The engine's journal lines as they arrive: the road's markers.
function watchJournal() {
  const seen = new Map<number, string>();
  let anonymous: string[] = [];
  const stop = listenEvent<LogRecord>("engine:event", (record) => {
    const payload = record.payload;
    if (payload?.kind !== "logs" || !Array.isArray(payload.entries)) return;
    for (const entry of payload.entries) {
      if (typeof entry.text !== "string") continue;
      if (typeof entry.id === "number") seen.set(entry.id, entry.text);
      else anonymous = [...anonymous, entry.text];
    }
  });
  const lines = () => [...seen.values(), ...anonymous];
  return {
    stop: async () => (await stop)(),
    count: (test: (text: string) => boolean) => lines().filter(test).length,
  };
}

const webhookCalled = (text: string) => text.startsWith(`Webhook « ${WEBHOOK_NAME} » appelé`);
const webhookFailed = (text: string) => text.startsWith(`Webhook « ${WEBHOOK_NAME} »`) && !webhookCalled(text);
const roseGift = (text: string) => text.startsWith("Cadeau de @") && text.includes(` : ${GIFT} × `);

// Makes the profile and its row through the page's controls, then waits until
// the engine holds exactly that row.
async function buildProfile(scenario: Scenario): Promise<JsonValue> {
  await click("the button “Nouveau”", () => buttonNamed("Nouveau"));
  await fill("the profile name", ".interaction-naming input", PROFILE_NAME);
  await click("the button “Valider”", () => buttonNamed("Valider", inPanel(".interaction-naming") ?? panel()));
  await waitFor("the new profile", async () => (await snapshot()).interactions.selected === PROFILE_NAME);
  await click("the button “Ajouter”", () => inPanel('[data-testid="add-custom-action"]'));
  await fill("the gift", '[data-testid="interaction-gift"]', GIFT);
  await fill("the key", '[data-testid="interaction-key"]', scenario.key);
  await click("the webhook box", () => inPanel('[data-testid="trigger-webhook"]'));
  await fill("the webhook address", '[data-testid="webhook-url"]', scenario.webhook_url);
  await click("the webhook switch", () => inPanel('[data-testid="webhook-enabled"]'));
  const toggle = await waitFor("the switch “Activer les actions”", () => enabled(inPanel<HTMLInputElement>(".interaction-enable input")));
  if (!toggle.checked) toggle.click();
  await saved("the new row");

  return waitFor("the engine to hold the row", async () => {
    const model = (await snapshot()).interactions;
    const row = model.rows?.[0] as unknown as Record<string, unknown> | undefined;
    const webhook = row?.webhook as Record<string, unknown> | undefined;
    const complete =
      model.enabled && model.rows.length === 1 && row?.type === "NewGift" && row.match === GIFT && row.key === scenario.key && webhook?.url === scenario.webhook_url && webhook.enabled === true;
    return complete ? asJson(row) : null;
  }, STATE_POLL_MS);
}

interface WindowReport {
  phase?: string;
  error?: string;
  endpoint?: string;
}

function setRateField(input: HTMLInputElement, value: string): void {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

// Played inside the simulation window in this scenario: a quiet rehearsal
// (every rate at zero, so that no gift of its own sets the row off) started
// with the window's own button.
export async function startRehearsalFromWindow(): Promise<Record<string, JsonValue>> {
  const byTestId = <E extends HTMLElement>(id: string) => document.querySelector<E>(`[data-testid="${id}"]`);
  const root = await waitFor("the simulation window", () => byTestId("simulation-window"));
  const toggle = () => enabled(byTestId<HTMLButtonElement>("simulation-toggle"));
  await waitFor("the start button", toggle);
  if ((await simulationState()).reserved) throw new Error("A rehearsal was already running when the window opened");
  for (const id of ["likes", "messages", "follows"]) {
    const input = byTestId<HTMLInputElement>(`simulation-${id}`);
    if (!input) throw new Error(`Missing rate field ${id}`);
    setRateField(input, "0");
  }
  await nextFrame();
  (await waitFor("the start button", toggle)).click();
  await waitFor("the rehearsal to start", () => {
    if (root.dataset.active === "true") return true;
    const refusal = document.querySelector('[role="alert"] .banner-text')?.textContent ?? "";
    if (refusal && toggle()) throw new Error(`The rehearsal did not start: ${refusal}`);
    return false;
  });
  const state = await simulationState();
  return { endpoint: state.endpoint, rates: asJson(state.rates) };
}

// Opens the simulation window and waits for its report of the start.
async function startFromWindow(): Promise<WindowReport> {
  let report: WindowReport | null = null;
  const stop = await listenEvent<WindowReport>("simulation:smoke", (record) => {
    const payload = record.payload;
    if (payload && (typeof payload.error === "string" || payload.phase === "interactions")) report = payload;
  });
  try {
    await invokeCommand("open_simulation");
    const started = await waitFor("the simulation window to start the rehearsal", () => report);
    if (started.error) throw new Error(started.error);
    return started;
  } finally {
    await stop();
  }
}

async function setRates(rates: typeof QUIET_RATES): Promise<void> {
  await simulationRequest({ action: "rates", rates });
}

async function trigger(): Promise<void> {
  await simulationRequest({ action: "trigger", profile: PROFILE_NAME, index: 0 });
}

export async function runInteractionsRoad(): Promise<JsonValue> {
  const scenario = readScenario();
  await waitFor("the interactions page", () => {
    const shown = document.querySelector<HTMLElement>('[data-testid="interactions-panel"]');
    return shown !== null && !shown.hidden;
  });
  const journal = watchJournal();
  try {
    const row = await buildProfile(scenario);

    const initial = await simulationState();
    if (initial.reserved) throw new Error("A rehearsal was already running");
    const started = await startFromWindow();
    await waitFor("the rehearsal feed to connect", async () => (await snapshot()).states.websocket.status === "connected", STATE_POLL_MS);

    // Switched on: one trigger, one call.
    await trigger();
    await waitFor("the first webhook call", () => {
      if (journal.count(webhookFailed) > 0) throw new Error("The webhook call failed");
      return journal.count(webhookCalled) >= 1;
    });

    // Switched off through the page: the rehearsal's gifts of the row's kind go by.
    await click("the switch “Activer les actions”", () => {
      const toggle = enabled(inPanel<HTMLInputElement>(".interaction-enable input"));
      return toggle?.checked ? toggle : null;
    });
    await waitFor("the engine to switch the actions off", async () => (await snapshot()).interactions.enabled === false, STATE_POLL_MS);
    const giftsBefore = journal.count(roseGift);
    await setRates(GIFT_RATES);
    await waitFor(`${IGNORED_GIFTS} gifts “${GIFT}” of the rehearsal`, () => journal.count(roseGift) - giftsBefore >= IGNORED_GIFTS, STATE_POLL_MS);
    await setRates(QUIET_RATES);
    const ignoredGifts = journal.count(roseGift) - giftsBefore;

    // The closing marker: a trigger runs its row whatever the switch says, and
    // webhooks are called in the order of their events.
    await trigger();
    await waitFor("the marker's webhook call", () => {
      if (journal.count(webhookFailed) > 0) throw new Error("The webhook call failed");
      return journal.count(webhookCalled) >= 2;
    });
    const calls = journal.count(webhookCalled);

    await simulationRequest({ action: "stop" });
    await waitFor("the rehearsal to stop", async () => {
      const state = await simulationState();
      return !state.active && !state.reserved;
    }, STATE_POLL_MS);

    return asJson({
      endpoint: started.endpoint,
      ignored_gifts: ignoredGifts,
      profile: PROFILE_NAME,
      row,
      save_state: saveState(),
      webhook_calls_logged: calls,
    });
  } finally {
    await journal.stop();
  }
}
