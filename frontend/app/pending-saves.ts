// Editors that save on their own register a flush here while they are shown, so
// that an update installation can wait until every unsaved change reached the
// engine before the studio shuts down.

export type PendingFlush = () => Promise<unknown>;

export const FLUSH_DEADLINE_MS = 20_000;
export const FLUSH_TIMEOUT_TEXT = "Attends la sauvegarde des modifications avant l’installation.";

const flushes = new Set<{ flush: PendingFlush }>();

/** Registers one editor's flush; the returned function removes it again. */
export function registerPendingSave(flush: PendingFlush): () => void {
  // Wrapped so the same function registered twice is removed once per remover.
  const entry = { flush };
  flushes.add(entry);
  return () => {
    flushes.delete(entry);
  };
}

/**
 * Runs every registered flush at once and waits for all of them. A flush that
 * fails fails the whole wait with its own error; one that does not finish in
 * time fails it with the timeout sentence.
 */
export function flushPendingSaves(): Promise<void> {
  const running = Array.from(flushes, (entry) => {
    try {
      return Promise.resolve(entry.flush());
    } catch (error) {
      return Promise.reject(error);
    }
  });
  return new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => reject(FLUSH_TIMEOUT_TEXT), FLUSH_DEADLINE_MS);
    Promise.all(running).then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}
