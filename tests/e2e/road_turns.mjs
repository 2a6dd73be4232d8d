// The harness's side of the turns a studio road takes with it: the studio
// writes "ROAD {json}" console lines to its output (read here as the studio
// writes them) and, where the harness must act first, waits for a key; once
// the harness has done what a stage asks, it presses the stage's key on the
// studio window that waits.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { waitFor } from "../../overlays/test/support/browser.mjs";

const here = dirname(fileURLToPath(import.meta.url));

// The studio's windows on the display.
function windows(...args) {
  return execFileSync("python3", [join(here, "studio_windows.py"), ...args], { encoding: "utf8" }).trim();
}

/**
 * Turns with the studio whose output is `output`; `windowRoles` maps a
 * window label of the stages to its role for studio_windows.py.
 */
export function roadTurns(output, windowRoles) {
  let offset = 0;
  let partial = "";
  const pending = [];
  const windowIds = {};

  function readLines() {
    if (!existsSync(output)) return;
    const bytes = readFileSync(output);
    if (bytes.length <= offset) return;
    const text = partial + bytes.subarray(offset).toString("utf8");
    offset = bytes.length;
    const lines = text.split("\n");
    partial = lines.pop();
    for (const line of lines) {
      const at = line.indexOf("ROAD {");
      if (at >= 0) pending.push(JSON.parse(line.slice(at + 5)));
    }
  }

  async function nextLine(what, test) {
    return waitFor(() => {
      readLines();
      return pending.length > 0 && test(pending[0]) ? pending.shift() : null;
    }, { timeout: 60_000, interval: 50, what });
  }

  /** The studio's next stage, which must be `step`. */
  async function nextStage(step) {
    const stage = await nextLine(`the studio's stage “${step}”`, () => true);
    if (stage.step !== step || stage.taken) throw new Error(`the studio says ${JSON.stringify(stage)} where “${step}” was due`);
    console.log(`${new Date().toISOString()} ${step}: the studio's turn ended`);
    return stage;
  }

  // Presses the stage's key on its window until the studio says it took it
  // (a key sent while the window was still mapping is simply sent again).
  async function done(stage) {
    const role = windowRoles[stage.window];
    if (!role) throw new Error(`no window role for ${stage.window}`);
    let presses = 0;
    console.log(`${new Date().toISOString()} ${stage.step}: seen`);
    const answer = await waitFor(() => {
      readLines();
      // Any line ends the wait; one other than the taking is a failure below.
      if (pending.length > 0) return pending.shift();
      // Each helper run costs seconds on a busy machine: a window is looked up once.
      windowIds[role] ??= windows("find", role).split(" ")[0];
      const id = windowIds[role];
      windows("key", id, stage.key);
      presses += 1;
      console.log(`${new Date().toISOString()} ${stage.step}: ${stage.key} pressed on ${role} (${id}), ${presses} in all`);
      return false;
    }, { timeout: 30_000, interval: 500, what: `the studio to take the end of “${stage.step}”` });
    if (answer.step !== stage.step || !answer.taken) throw new Error(`the studio says ${JSON.stringify(answer)} before taking “${stage.step}”`);
  }

  return { nextStage, done };
}
