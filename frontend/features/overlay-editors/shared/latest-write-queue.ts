// The save queue of an overlay editor: one write in flight at a time, and of the
// values submitted while it runs only the newest is written next. A slider
// dragged for ten seconds thus costs the engine a handful of saves, and the
// last value on screen is always the last one written.

export type WriteFunction<T> = (value: T) => Promise<unknown>;

interface Pending<T> {
  value: T;
  version: number;
  resolve: (written: boolean) => void;
  reject: (error: unknown) => void;
}

export class LatestWriteQueue<T> {
  private version = 0;
  private pending: Pending<T> | null = null;
  private running = false;
  private readonly write: WriteFunction<T>;

  constructor(write: WriteFunction<T>) {
    this.write = write;
  }

  /**
   * Queues a value. The completion is true when this value was written and
   * nothing newer was submitted before its write finished, false when a newer
   * value replaced it, and fails with the write's error when its own write did.
   */
  submit(value: T): Promise<boolean> {
    this.version += 1;
    const version = this.version;
    // A value nobody has started writing is simply superseded.
    this.pending?.resolve(false);
    return new Promise<boolean>((resolve, reject) => {
      this.pending = { value, version, resolve, reject };
      void this.drain();
    });
  }

  private async drain(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      while (this.pending) {
        const job = this.pending;
        this.pending = null;
        try {
          await this.write(job.value);
          job.resolve(job.version === this.version);
        } catch (error) {
          job.reject(error);
        }
      }
    } finally {
      this.running = false;
    }
  }
}
