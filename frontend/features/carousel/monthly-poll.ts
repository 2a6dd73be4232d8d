// Polls the month's statistics every 15 s while the window is visible. The
// figures belong to one month: replies that come back after the month turned
// are dropped, and the next poll starts the new month at once.
import { monthWindows, type MonthWindows, type StatisticsReply } from "./monthly-model";

export const POLL_INTERVAL_MS = 15_000;

export interface MonthlyPollState {
  key: string;
  data: StatisticsReply | null;
  previous: StatisticsReply | null;
  periods: MonthWindows | null;
  error: boolean;
  comparisonError: boolean;
}

export const emptyPoll: MonthlyPollState = {
  key: "",
  data: null,
  previous: null,
  periods: null,
  error: false,
  comparisonError: false,
};

export interface MonthlyPollDeps {
  /** Sends one "statistics" query with the given data. */
  request: (data: Record<string, unknown>) => Promise<unknown>;
  now: () => Date;
  hidden: () => boolean;
}

export class MonthlyPoller {
  private state: MonthlyPollState = emptyPoll;
  private readonly listeners = new Set<() => void>();
  private active = false;
  private running = false;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: MonthlyPollDeps) {}

  getState = (): MonthlyPollState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  start(): void {
    if (this.active) return;
    this.active = true;
    void this.poll();
  }

  stop(): void {
    this.active = false;
    this.cancel();
  }

  /** The window was hidden or shown again: a shown window asks at once. */
  visibilityChanged(): void {
    this.cancel();
    if (this.active && !this.deps.hidden()) void this.poll();
  }

  private cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private publish(next: MonthlyPollState): void {
    this.state = next;
    for (const listener of this.listeners) listener();
  }

  private monthKey(): string {
    return monthWindows(this.deps.now()).key;
  }

  private query(window: MonthWindows["current"]): Promise<StatisticsReply> {
    return this.deps.request({ action: "query", ...window }) as Promise<StatisticsReply>;
  }

  private async poll(): Promise<void> {
    if (!this.active || this.running || this.deps.hidden()) return;
    this.running = true;
    const periods = monthWindows(this.deps.now());
    try {
      const data = await this.query(periods.current);
      let previous: StatisticsReply | null = null;
      let comparisonError = false;
      if (periods.previous) {
        try {
          previous = await this.query(periods.previous);
        } catch {
          comparisonError = true;
        }
      }
      if (this.active && this.monthKey() === periods.key) {
        this.publish({ key: periods.key, data, previous, periods, error: false, comparisonError });
      }
    } catch {
      if (this.active && this.monthKey() === periods.key) {
        // The month's last figures stay on screen, marked as not refreshed.
        const kept = this.state.key === periods.key ? this.state : { ...emptyPoll, key: periods.key, periods };
        this.publish({ ...kept, error: true, comparisonError: true });
      }
    } finally {
      this.running = false;
    }
    if (!this.active) return;
    this.cancel();
    this.timer = setTimeout(() => void this.poll(), this.monthKey() === periods.key ? POLL_INTERVAL_MS : 0);
  }
}
