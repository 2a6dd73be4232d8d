// What the benches share: their "--name value" options over defaults, the
// built front end they load, and the percentile they print.
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const DIST = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "dist");

// A default that is a number makes the option a number, "dist" is a folder
// taken from the working directory, any other option stays text. An unknown
// option ends the run, so a typo never measures the defaults unnoticed.
export function benchOptions(defaults, args = process.argv.slice(2)) {
  const options = { ...defaults };
  for (let index = 0; index < args.length; index += 2) {
    const key = args[index].replace(/^--/, "");
    if (!(key in options)) {
      console.error(`unknown option ${args[index]}`);
      process.exit(2);
    }
    const value = args[index + 1];
    options[key] = key === "dist" ? resolve(value) : typeof defaults[key] === "number" ? Number(value) : value;
  }
  return options;
}

export const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
