// The state of one viewer-tool window (adding points, or merging two accounts).
// Both tools change stored balances, so every operation is reviewed before it is
// sent, a reply that is lost leaves the form blocked until the engine's own
// record of pending operations has been reloaded, and a pending operation can
// only be resumed with the choices the engine kept. Replies are applied only in
// the window activation (epoch) and, for searches and previews, at the input
// revision they were asked for, so a late answer never overwrites newer input.
import { checkAmount } from "./numbers";

export type ViewerToolKind = "points" | "merge";
export type Side = 0 | 1;
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type JsonObject = { [key: string]: Json };

/**
 * A text to show, kept apart from its values so it is translated and its
 * numbers formatted when shown: a plain string is a French text (or the
 * engine's) to translate; a template's values are raw text (user names, paths),
 * a count, or a nested text to translate.
 */
export type Phrase = string | Template;
export interface Template {
  text: string;
  values: readonly PhraseValue[];
}
export type PhraseValue = string | Template | { count: Json };

export interface Account {
  id: Json;
  viewer_username: string;
  username_retired: boolean;
  tiktok_user_id?: string;
  points_balance: Json;
  streamer: string;
}

export interface PlanAccount extends Account {
  counters: Record<string, Json>;
  attributes: Record<string, Json>;
}

export interface MergePlan {
  plan_id: Json;
  streamer: string;
  accounts: readonly [PlanAccount, PlanAccount];
  names: readonly [string, string];
  totals: Record<string, Json>;
}

export interface PendingCredit {
  operation_id: Json;
  viewer: string;
  amount: Json;
  streamer: string;
}

export interface PendingMerge {
  plan_id: Json;
  final_username: string;
  streamer: string;
}

export interface CompletedMerge {
  duplicate: boolean;
  username: string;
  totals: Record<string, Json>;
  backup_path?: string;
  backup_id: Json;
  streamer: string;
}

export interface ViewerToolState {
  kind: ViewerToolKind;
  desktop: boolean;
  busy: boolean;
  error: Phrase;
  notice: Phrase;
  warnings: readonly string[];
  pending: readonly PendingCredit[];
  pendingMerges: readonly PendingMerge[];
  blocked: boolean;
  completedMerge: CompletedMerge | null;
  streamer: string;
  queries: readonly [string, string];
  results: readonly [readonly Account[], readonly Account[]];
  selected: readonly [Account | null, Account | null];
  amount: string;
  plan: MergePlan | null;
  preserve: string;
  finalUsername: string;
  review: boolean;
  retry: PendingCredit | null;
  cancelling: PendingCredit | null;
}

/** The five counters in display order, with their labels. */
export const COUNTERS: readonly { key: string; label: string }[] = [
  { key: "points_balance", label: "Points" },
  { key: "likes_count", label: "Likes" },
  { key: "coins_count", label: "Pièces" },
  { key: "comments_count", label: "Messages" },
  { key: "tickets_count", label: "Tickets" },
];

export const MAX_RESULTS = 40;
export const OUTSIDE_STUDIO = "Utilise l’application de bureau pour gérer les viewers.";
export const OPERATION_FAILED = "L’opération a échoué.";
export const NO_VIEWER_FOUND = "Aucun viewer trouvé avec ce début de pseudo.";
export const CHOOSE_BOTH = "Choisis les deux comptes dans les résultats de recherche.";

// Actions whose outcome changes stored balances or accounts: a failure of one
// of them means the outcome is unknown.
const MOVING = new Set(["credit", "merge", "retry", "retry_merge", "cancel_credit"]);
// Actions still allowed while the form is blocked: they change nothing stored.
const ALLOWED_WHEN_BLOCKED = new Set(["context", "backups", "download_backup"]);

export type Send = (data: JsonObject) => Promise<unknown>;

interface RunOutcome {
  result: Json | undefined;
}
const NOTHING: RunOutcome = { result: undefined };

const isObject = (value: unknown): value is JsonObject =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const phrase = (french: string): Template => ({ text: french, values: [] });

function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

function readAccount(value: unknown): Account | null {
  if (!isObject(value) || typeof value.viewer_username !== "string") return null;
  if (!(typeof value.id === "string" || typeof value.id === "number")) return null;
  const account: Account = {
    id: value.id,
    viewer_username: value.viewer_username,
    username_retired: value.username_retired === true,
    points_balance: value.points_balance ?? null,
    streamer: text(value.streamer),
  };
  if (typeof value.tiktok_user_id === "string" && value.tiktok_user_id !== "") account.tiktok_user_id = value.tiktok_user_id;
  return account;
}

function readCounters(value: unknown): Record<string, Json> {
  return isObject(value) ? value : {};
}

function readPlan(value: unknown): MergePlan | null {
  if (!isObject(value) || !Array.isArray(value.accounts) || value.accounts.length !== 2) return null;
  if (!Array.isArray(value.names) || value.names.length !== 2 || !value.names.every((name) => typeof name === "string")) return null;
  const accounts = value.accounts.map((entry): PlanAccount | null => {
    const account = readAccount(entry);
    if (!account || !isObject(entry)) return null;
    return { ...account, counters: readCounters(entry.counters), attributes: readCounters(entry.attributes) };
  });
  if (!accounts[0] || !accounts[1]) return null;
  return {
    plan_id: value.plan_id ?? null,
    streamer: text(value.streamer),
    accounts: [accounts[0], accounts[1]],
    names: [value.names[0] as string, value.names[1] as string],
    totals: readCounters(value.totals),
  };
}

function readPendingCredits(value: unknown): PendingCredit[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((entry) => ({
    operation_id: entry.operation_id ?? null,
    viewer: text(entry.viewer),
    amount: entry.amount ?? null,
    streamer: text(entry.streamer),
  }));
}

function readPendingMerges(value: unknown): PendingMerge[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((entry) => ({
    plan_id: entry.plan_id ?? null,
    final_username: text(entry.final_username),
    streamer: text(entry.streamer),
  }));
}

function readWarnings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];
}

/** The merge to send for a plan and the two choices, or null when the choices do not belong to the plan. */
export function mergeRequest(plan: MergePlan | null, preserve: string, finalUsername: string): JsonObject | null {
  if (!plan) return null;
  const kept = plan.accounts.find((account) => String(account.id) === preserve);
  if (!kept || !plan.names.includes(finalUsername)) return null;
  return { action: "merge", plan_id: plan.plan_id, preserve_id: kept.id, final_username: finalUsername };
}

export function initialState(kind: ViewerToolKind, desktop: boolean): ViewerToolState {
  return {
    kind,
    desktop,
    busy: desktop,
    error: "",
    notice: "",
    warnings: [],
    pending: [],
    pendingMerges: [],
    blocked: false,
    completedMerge: null,
    streamer: "",
    queries: ["", ""],
    results: [[], []],
    selected: [null, null],
    amount: "",
    plan: null,
    preserve: "",
    finalUsername: "",
    review: false,
    retry: null,
    cancelling: null,
  };
}

/** Whether the inputs of a new operation are closed: a pending one must be resumed or cancelled first. */
export function formDisabled(state: ViewerToolState): boolean {
  const pending = state.kind === "points" ? state.pending.length > 0 : state.pendingMerges.length > 0;
  return !state.desktop || state.busy || state.blocked || pending;
}

/** The balance a new credit would leave, when the typed amount passes the check for the chosen viewer. */
export function estimatedBalance(state: ViewerToolState): string | null {
  const account = state.selected[0];
  if (!account || state.retry) return null;
  const check = checkAmount(account.points_balance, state.amount);
  return check.ok ? check.newBalance : null;
}

function pair<T>(values: readonly [T, T], side: Side, value: T): [T, T] {
  return side === 0 ? [value, values[1]] : [values[0], value];
}

export class ViewerToolModel {
  private state: ViewerToolState;
  private readonly listeners = new Set<() => void>();
  private readonly send: Send;
  private active = false;
  private epoch = 0;
  private revision = 0;
  private inFlight = false;
  private idle: Promise<void> = Promise.resolve();
  private preparedCredit: JsonObject | null = null;
  private preparedMerge: JsonObject | null = null;

  constructor(kind: ViewerToolKind, desktop: boolean, send: Send) {
    this.state = initialState(kind, desktop);
    this.send = send;
  }

  getState = (): ViewerToolState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<ViewerToolState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  private current(epoch: number): boolean {
    return this.active && epoch === this.epoch;
  }

  activate(): void {
    this.epoch += 1;
    this.active = true;
  }

  /** The view went away: no reply is applied from now on. */
  dispose(): void {
    this.epoch += 1;
    this.active = false;
  }

  /** Every input change: prepared operations no longer match what the user sees. */
  private invalidate(): void {
    this.revision += 1;
    this.preparedCredit = null;
    this.preparedMerge = null;
    this.set({ plan: null, review: false, retry: null, cancelling: null });
  }

  private applyEnvelope(reply: JsonObject, previousBlocked: boolean): void {
    const ok = reply.ok === true;
    this.set({
      pending: readPendingCredits(reply.pending),
      pendingMerges: readPendingMerges(reply.pending_merges),
      warnings: readWarnings(reply.warnings),
      blocked: (previousBlocked && !ok) || reply.blocked === true,
    });
  }

  /** Sends one request; the reply is applied only in the same epoch and, when bound, at the same revision. */
  private async run(data: JsonObject, bound?: number): Promise<RunOutcome> {
    if (!this.state.desktop) {
      this.set({ error: OUTSIDE_STUDIO });
      return NOTHING;
    }
    const action = String(data.action);
    if (!this.active || this.inFlight) return NOTHING;
    if (this.state.blocked && !ALLOWED_WHEN_BLOCKED.has(action)) return NOTHING;
    this.inFlight = true;
    const epoch = this.epoch;
    let settle = () => {};
    this.idle = new Promise<void>((resolve) => {
      settle = resolve;
    });
    this.set({ busy: true, error: "", notice: "", warnings: [] });
    const applies = () => this.current(epoch) && (bound === undefined || bound === this.revision);
    try {
      let reply: unknown;
      try {
        reply = await this.send(data);
        if (!isObject(reply) || typeof reply.ok !== "boolean") throw OPERATION_FAILED;
      } catch (failure) {
        if (applies()) await this.recover(action, failureText(failure), epoch);
        return NOTHING;
      }
      if (!applies()) return NOTHING;
      this.applyEnvelope(reply, this.state.blocked);
      if (reply.ok !== true) {
        this.set({ error: text(reply.error) || OPERATION_FAILED });
        return NOTHING;
      }
      return { result: reply.result };
    } finally {
      this.inFlight = false;
      settle();
      if (this.current(epoch)) this.set({ busy: false });
    }
  }

  /**
   * A request failed without a reply. For an operation that moves points or
   * accounts the outcome is unknown: block the form and reload the engine's
   * record so its pending list shows what may have happened.
   */
  private async recover(action: string, error: string, epoch: number): Promise<void> {
    this.set({ error });
    if (!MOVING.has(action)) return;
    this.set({ blocked: true });
    try {
      const reply = await this.send({ action: "context" });
      if (this.current(epoch) && isObject(reply) && reply.ok === true) {
        this.set({
          pending: readPendingCredits(reply.pending),
          pendingMerges: readPendingMerges(reply.pending_merges),
          warnings: readWarnings(reply.warnings),
          blocked: reply.blocked === true,
        });
      }
    } catch {
      // The form stays blocked; "Réessayer" reloads the context.
    }
  }

  /** Start, and "Réessayer": load the context once no request is in flight. */
  async initialize(): Promise<void> {
    const epoch = this.epoch;
    try {
      while (this.inFlight) await this.idle;
      if (!this.current(epoch)) return;
      const { result } = await this.run({ action: "context" });
      if (isObject(result) && this.state.streamer === "" && typeof result.default_streamer === "string") {
        this.set({ streamer: result.default_streamer });
      }
    } catch (failure) {
      if (this.current(epoch) && !this.inFlight) this.set({ busy: false, blocked: true, error: failureText(failure) });
    }
  }

  /** The shell's text when the window may not close during an operation. */
  showBusyText(message: string): void {
    if (this.active) this.set({ error: message });
  }

  /** The view could not start (for example its event listener failed). */
  startFailed(failure: unknown): void {
    if (this.active && !this.inFlight) this.set({ busy: false, blocked: true, error: failureText(failure) });
  }

  setStreamer(streamer: string): void {
    this.invalidate();
    this.set({ streamer, selected: [null, null], results: [[], []] });
  }

  setQuery(side: Side, query: string): void {
    this.invalidate();
    const { queries, selected, results } = this.state;
    this.set({ queries: pair(queries, side, query), selected: pair(selected, side, null), results: pair(results, side, []) });
  }

  choose(side: Side, account: Account): void {
    this.invalidate();
    const { queries, selected } = this.state;
    this.set({ queries: pair(queries, side, account.viewer_username), selected: pair(selected, side, account) });
  }

  async search(side: Side): Promise<void> {
    this.invalidate();
    const { selected, results } = this.state;
    this.set({ selected: pair(selected, side, null), results: pair(results, side, []) });
    const revision = this.revision;
    const { result } = await this.run(
      { action: "search", streamer: this.state.streamer, prefix: this.state.queries[side] },
      revision,
    );
    if (result === undefined || revision !== this.revision) return;
    const found = (Array.isArray(result) ? result : [])
      .map(readAccount)
      .filter((account): account is Account => account !== null)
      .slice(0, MAX_RESULTS);
    const patch: Partial<ViewerToolState> = { results: pair(this.state.results, side, found) };
    if (found.length === 1) patch.selected = pair(this.state.selected, side, found[0]);
    if (found.length === 0) patch.notice = NO_VIEWER_FOUND;
    this.set(patch);
  }

  // Points tool.

  setAmount(amount: string): void {
    this.preparedCredit = null;
    this.set({ amount, review: false });
  }

  reviewCredit(): void {
    const account = this.state.selected[0];
    if (!account || formDisabled(this.state)) return;
    this.set({ error: "" });
    const check = checkAmount(account.points_balance, this.state.amount);
    if (!check.ok) {
      this.set({ error: check.error });
      return;
    }
    this.preparedCredit = {
      action: "credit",
      streamer: this.state.streamer,
      viewer_account_id: account.id,
      amount: check.amount,
    };
    this.set({ review: true, retry: null, cancelling: null });
  }

  resumeCredit(pending: PendingCredit): void {
    if (this.state.busy) return;
    this.preparedCredit = { action: "retry", operation_id: pending.operation_id };
    this.set({ cancelling: null, retry: pending, review: true });
  }

  closeReview(): void {
    if (this.state.busy) return;
    this.set({ review: false });
  }

  async confirmCredit(): Promise<void> {
    const request = this.preparedCredit;
    if (!request || !this.state.review || this.state.busy) return;
    const epoch = this.epoch;
    const { result } = await this.run(request);
    if (!this.current(epoch)) return;
    // A new review prepares afresh: what was sent is never sent again from here.
    this.preparedCredit = null;
    this.set({ review: false, retry: null });
    if (!isObject(result)) return;
    this.invalidate();
    this.set({
      amount: "",
      selected: [null, null],
      results: [[], []],
      notice: {
        text: "{0} : +{1} à @{2}. Solde actuel : {3} points.",
        values: [
          phrase(result.duplicate === true ? "Envoi déjà effectué, vérifié sans double crédit" : "Points ajoutés"),
          { count: result.amount ?? null },
          text(result.viewer_username),
          { count: result.points_balance ?? null },
        ],
      },
    });
  }

  askCancel(pending: PendingCredit): void {
    if (this.state.busy) return;
    this.set({ review: false, cancelling: pending });
  }

  keepCredit(): void {
    if (this.state.busy) return;
    this.set({ cancelling: null });
  }

  async confirmCancel(): Promise<void> {
    const pending = this.state.cancelling;
    if (!pending || this.state.busy) return;
    const epoch = this.epoch;
    const { result } = await this.run({ action: "cancel_credit", operation_id: pending.operation_id });
    if (!this.current(epoch)) return;
    this.set({ cancelling: null });
    if (!isObject(result)) return;
    const credited = isObject(result.credit) ? text(result.credit.viewer_username) : "";
    const viewer = credited || pending.viewer;
    this.invalidate();
    this.set({
      amount: "",
      selected: [null, null],
      results: [[], []],
      notice:
        result.status === "cancelled"
          ? { text: "Envoi annulé : les {0} points ne seront pas ajoutés à @{1}.", values: [{ count: pending.amount }, viewer] }
          : {
              text: "Envoi déjà effectué : {0} points ont été ajoutés à @{1}. L’envoi en attente est clôturé ; les points restent crédités.",
              values: [{ count: pending.amount }, viewer],
            },
    });
  }

  // Merge tool.

  async preview(): Promise<void> {
    const [first, second] = this.state.selected;
    if ((first === null) !== (second === null)) {
      this.set({ error: CHOOSE_BOTH });
      return;
    }
    this.invalidate();
    const revision = this.revision;
    const data: JsonObject = {
      action: "preview",
      streamer: this.state.streamer,
      first: this.state.queries[0],
      second: this.state.queries[1],
    };
    if (first && second) {
      data.first_id = first.id;
      data.second_id = second.id;
    }
    const { result } = await this.run(data, revision);
    if (result === undefined || revision !== this.revision) return;
    const plan = readPlan(result);
    if (!plan) {
      this.set({ error: OPERATION_FAILED });
      return;
    }
    this.set({ plan, preserve: String(plan.accounts[0].id), finalUsername: plan.names[1] });
  }

  setPreserve(preserve: string): void {
    this.preparedMerge = null;
    this.set({ preserve, review: false });
  }

  setFinalUsername(finalUsername: string): void {
    this.preparedMerge = null;
    this.set({ finalUsername, review: false });
  }

  reviewMerge(): void {
    if (this.state.busy) return;
    this.preparedMerge = mergeRequest(this.state.plan, this.state.preserve, this.state.finalUsername);
    if (this.preparedMerge) this.set({ review: true });
  }

  confirmMerge(): Promise<void> {
    return this.runMerge(this.state.review ? this.preparedMerge : null);
  }

  resumeMerge(pending: PendingMerge): Promise<void> {
    return this.runMerge({ action: "retry_merge", plan_id: pending.plan_id });
  }

  private async runMerge(request: JsonObject | null): Promise<void> {
    if (!request || this.state.busy) return;
    const epoch = this.epoch;
    const { result } = await this.run(request);
    if (!this.current(epoch)) return;
    this.invalidate();
    this.set({ selected: [null, null], results: [[], []] });
    if (!isObject(result)) return;
    const completed: CompletedMerge = {
      duplicate: result.duplicate === true,
      username: text(result.username),
      totals: readCounters(result.totals),
      backup_id: result.backup_id ?? null,
      streamer: text(result.streamer),
    };
    if (typeof result.backup_path === "string" && result.backup_path !== "") completed.backup_path = result.backup_path;
    this.set({
      completedMerge: completed,
      notice: {
        text: "Fusion {0} : @{1}. {2} points. {3}",
        values: [
          phrase(completed.duplicate ? "déjà effectuée, vérifiée sans double fusion" : "terminée"),
          completed.username,
          { count: completed.totals.points_balance ?? null },
          completed.backup_path
            ? { text: "Sauvegarde : {0}", values: [completed.backup_path] }
            : phrase("Sauvegarde conservée sur le serveur."),
        ],
      },
    });
  }

  async downloadBackup(): Promise<void> {
    const merge = this.state.completedMerge;
    if (!merge || merge.backup_path || this.state.busy) return;
    const { result } = await this.run({ action: "download_backup", backup_id: merge.backup_id, streamer: merge.streamer });
    if (!isObject(result) || typeof result.path !== "string" || this.state.completedMerge !== merge) return;
    this.set({
      completedMerge: { ...merge, backup_path: result.path },
      notice: { text: "Sauvegarde téléchargée : {0}", values: [result.path] },
    });
  }

  async openBackups(): Promise<void> {
    if (this.state.busy) return;
    await this.run({ action: "backups" });
  }
}
