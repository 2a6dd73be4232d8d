// Self-test of the viewer tools against a real engine and points server (run
// "--smoke-viewers"): the main window opens each tool and waits for its report;
// each tool window plays its road through its own controls, as a user would,
// and reads exact values from its model rather than from formatted text.
//
// Points: credit 50 points to the test viewer. When the reply is lost (the test
// server stops right after committing), the pending credit is resumed until
// the engine gives a known outcome. Merge: the test viewer's two accounts,
// keeping the second one's attributes and the first one's name, then the
// backup copy in the backup folder.
import { emitEventTo, invokeCommand, type JsonValue } from "../../app/bridge";
import { byTestId, pause, waitFor as waitForShared } from "../self-test/helpers";
import { currentLanguage, translate } from "../../app/i18n/language";
import type { Account, Phrase, Template, ViewerToolKind, ViewerToolModel, ViewerToolState } from "./model";
import { renderPhrase } from "./phrase";

export const SMOKE_VIEWER = "lina_dessine";
export const SMOKE_SECOND_ACCOUNT = "lina_dessine_2";
export const SMOKE_AMOUNT = "50";

// Each step's deadline; a hung step is reported in seconds (the test driver's
// limit for the whole run is where a slow machine gets slack).
const STEP_MS = 15_000;
const RESUME_MS = 15_000;
const WINDOW_MS = 15_000;
const POLL_MS = 30;

const waitFor = <T>(what: string, limitMs: number, probe: () => T | null | undefined | false): Promise<T> =>
  waitForShared(what, limitMs, POLL_MS, probe);

const shown = (phrase: Phrase) => renderPhrase(phrase, translate, currentLanguage());

function setField(input: HTMLInputElement | HTMLSelectElement, value: string): void {
  // Through the element's own setter, so that React sees a user's edit.
  const prototype = input instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(prototype, "value")?.set?.call(input, value);
  input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
}

function click(element: HTMLElement | null, what: string): void {
  if (!element || (element as HTMLButtonElement).disabled) throw new Error(`${what} is not available`);
  element.click();
}

class Road {
  constructor(private readonly model: ViewerToolModel) {}

  get state(): ViewerToolState {
    return this.model.getState();
  }

  idle(what: string, limitMs = STEP_MS): Promise<ViewerToolState> {
    return waitFor(what, limitMs, () => (!document.querySelector(".viewer-progress") && !this.state.busy ? this.state : null));
  }

  async search(side: "first" | "second", query: string, wanted: string): Promise<Account> {
    await waitFor(`the ${side} search field`, STEP_MS, () => byTestId<HTMLInputElement>(`viewer-${side}-query`)?.disabled === false);
    setField(byTestId<HTMLInputElement>(`viewer-${side}-query`)!, query);
    const button = await waitFor(`the ${side} search button`, STEP_MS, () => {
      const found = byTestId<HTMLButtonElement>(`viewer-${side}-search`);
      return found && !found.disabled ? found : null;
    });
    button.click();
    const index = side === "first" ? 0 : 1;
    await this.idle(`the ${side} search`);
    if (this.state.error) throw new Error(shown(this.state.error));
    const account = this.state.results[index].find((entry) => entry.viewer_username === wanted);
    if (!account) throw new Error(`@${wanted} is not among the results`);
    if (this.state.selected[index]?.id !== account.id) {
      const buttons = document.querySelectorAll<HTMLButtonElement>(".viewer-result");
      const offset = index === 0 ? 0 : this.state.results[0].length;
      click(buttons[offset + this.state.results[index].indexOf(account)] ?? null, `the result @${wanted}`);
    }
    await waitFor(`@${wanted} chosen`, STEP_MS, () => this.state.selected[index]?.id === account.id);
    return account;
  }

  async confirm(): Promise<void> {
    const button = await waitFor("the confirm button", STEP_MS, () => {
      const found = byTestId<HTMLButtonElement>("viewer-confirm");
      return found && !found.disabled ? found : null;
    });
    button.click();
    await this.idle("the operation");
  }

  /**
   * Resumes the pending operation until the engine gives a known outcome: while
   * the server is away the attempt stays pending and the form blocked, and
   * "Réessayer" reloads the engine's record before the next attempt.
   */
  async resumeUntilDone(kind: ViewerToolKind): Promise<number> {
    const deadline = performance.now() + RESUME_MS;
    let attempts = 0;
    for (;;) {
      const pending = kind === "points" ? this.state.pending.length : this.state.pendingMerges.length;
      if (pending === 0) return attempts;
      if (performance.now() > deadline) throw new Error(`The pending ${kind} operation never reached a known outcome`);
      if (this.state.blocked) {
        click(document.querySelector<HTMLButtonElement>(".viewer-banners > .button"), "Réessayer");
      } else {
        attempts += 1;
        const resume = document.querySelector<HTMLButtonElement>(".viewer-pending-row button");
        click(resume, "the resume button");
        if (kind === "points") await this.confirm();
      }
      await this.idle("the resumed operation");
      if (this.state.blocked || (kind === "points" ? this.state.pending.length : this.state.pendingMerges.length)) await pause(500);
    }
  }
}

const noticeValues = (state: ViewerToolState) =>
  typeof state.notice === "object" ? state.notice.values : [];
const countOf = (value: unknown) =>
  value && typeof value === "object" && "count" in value ? String((value as { count: JsonValue }).count) : "";
const textOf = (value: unknown) => (value && typeof value === "object" && "text" in value ? (value as Template).text : "");

async function pointsRoad(road: Road): Promise<Record<string, JsonValue>> {
  const viewer = await road.search("first", SMOKE_VIEWER, SMOKE_VIEWER);
  setField(byTestId<HTMLInputElement>("viewer-amount")!, SMOKE_AMOUNT);
  click(byTestId("viewer-review-credit"), "Vérifier l’ajout");
  await waitFor("the review", STEP_MS, () => document.querySelector(".viewer-confirmation"));
  await road.confirm();
  const pendingSeen = road.state.pending.length > 0;
  const lostReplyError = String(road.state.error);
  const attempts = pendingSeen ? await road.resumeUntilDone("points") : 0;
  const state = road.state;
  const values = noticeValues(state);
  if (values.length !== 4) throw new Error(`No credit notice: ${shown(state.error)}`);
  const notice = document.querySelector(".banner.notice")?.textContent ?? "";
  const after = await road.search("first", SMOKE_VIEWER, SMOKE_VIEWER);
  return {
    balance_before: String(viewer.points_balance),
    pending_seen: pendingSeen,
    lost_reply_error: pendingSeen ? lostReplyError : "",
    resume_attempts: attempts,
    duplicate: textOf(values[0]) === "Envoi déjà effectué, vérifié sans double crédit",
    amount: countOf(values[1]),
    balance_after: countOf(values[3]),
    balance_searched: String(after.points_balance),
    notice,
  };
}

async function mergeRoad(road: Road): Promise<Record<string, JsonValue>> {
  const first = await road.search("first", SMOKE_VIEWER, SMOKE_VIEWER);
  const second = await road.search("second", SMOKE_SECOND_ACCOUNT, SMOKE_SECOND_ACCOUNT);
  click(byTestId("viewer-preview"), "Prévisualiser la fusion");
  await road.idle("the preview");
  const plan = await waitFor("the merge plan", STEP_MS, () => road.state.plan);
  const radio = document.querySelector<HTMLInputElement>(`input[name="preserve"][value="${String(second.id)}"]`);
  click(radio, "the preserved account");
  setField(byTestId<HTMLSelectElement>("viewer-final-username")!, first.viewer_username);
  await waitFor("the choices", STEP_MS, () => road.state.preserve === String(second.id) && road.state.finalUsername === first.viewer_username);
  click(byTestId("viewer-review-merge"), "Vérifier la fusion");
  await road.confirm();
  const pendingSeen = road.state.pendingMerges.length > 0;
  if (pendingSeen) await road.resumeUntilDone("merge");
  const completed = await waitFor("the merge result", STEP_MS, () => road.state.completedMerge);
  let downloaded = false;
  if (!completed.backup_path) {
    const button = [...document.querySelectorAll<HTMLButtonElement>(".viewer-window > .button")].find(
      (entry) => entry.textContent === translate("Télécharger la sauvegarde"),
    );
    click(button ?? null, "Télécharger la sauvegarde");
    await road.idle("the backup download");
    downloaded = true;
  }
  const done = await waitFor("the backup copy", STEP_MS, () =>
    road.state.completedMerge?.backup_path ? road.state.completedMerge : null,
  );
  return {
    first_id: String(first.id),
    second_id: String(second.id),
    preserved_id: String(second.id),
    plan_accounts: plan.accounts.map((account) => ({
      id: String(account.id),
      viewer_username: account.viewer_username,
      counters: account.counters,
      attributes: account.attributes,
    })),
    plan_totals: plan.totals,
    pending_seen: pendingSeen,
    duplicate: done.duplicate,
    username: done.username,
    totals: done.totals,
    backup_id: String(done.backup_id),
    backup_path: done.backup_path ?? "",
    downloaded,
    notice: document.querySelector(".banner.notice")?.textContent ?? "",
  };
}

/** Played inside a tool window once its first start is over, in a "--smoke-viewers" run. */
export async function runViewerToolSmoke(kind: ViewerToolKind, model: ViewerToolModel): Promise<void> {
  if (!(await invokeCommand<boolean>("smoke_mode"))) return;
  if ((await invokeCommand<string>("smoke_page")) !== "viewers") return;
  let payload: Record<string, JsonValue>;
  try {
    const road = new Road(model);
    await road.idle("the window's start", WINDOW_MS);
    await waitFor("the streamer", STEP_MS, () => byTestId<HTMLInputElement>("viewer-streamer")?.value);
    if (document.querySelector(".sidebar")) throw new Error("Le menu principal apparaît dans la fenêtre outil.");
    const result = kind === "points" ? await pointsRoad(road) : await mergeRoad(road);
    payload = { kind, streamer: road.state.streamer, ...result };
  } catch (failure) {
    payload = { kind, error: failure instanceof Error ? failure.message : String(failure) };
  }
  await emitEventTo("main", "viewer:smoke", payload);
}
