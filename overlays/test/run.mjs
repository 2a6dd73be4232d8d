// Runs the overlay pages' browser tests with Node's test runner:
//   node overlays/test/run.mjs [--dist DIR] [--overlay-server PATH]
// The previews run against a loopback static server of the built front end;
// the live pages run against the hosted overlay server when its binary is
// given (or found in a build folder), and are skipped otherwise.
import { spawn } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const env = { ...process.env };
const args = process.argv.slice(2);
for (let index = 0; index < args.length; index += 2) {
  const value = resolve(args[index + 1] ?? "");
  if (args[index] === "--dist") env.BRINDLE_DIST = value;
  else if (args[index] === "--overlay-server") env.BRINDLE_OVERLAY_SERVER = value;
  else {
    console.error(`unknown option ${args[index]}`);
    process.exit(2);
  }
}
if (env.BRINDLE_OVERLAY_SERVER && !existsSync(env.BRINDLE_OVERLAY_SERVER)) delete env.BRINDLE_OVERLAY_SERVER;

const files = ["previews", "live"].flatMap((folder) => {
  const path = join(here, folder);
  return existsSync(path) ? readdirSync(path).filter((name) => name.endsWith(".mjs")).sort().map((name) => join(path, name)) : [];
});

const child = spawn(process.execPath, ["--test", "--test-concurrency=2", ...files], { stdio: "inherit", env });
child.on("exit", (code, signal) => process.exit(signal ? 1 : code));
