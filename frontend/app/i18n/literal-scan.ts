// Finds the string literals a source file hands to the translation function (or
// to the setters whose text is translated when shown), so a test can check that
// every one of them is a dictionary key.

export interface FoundLiteral {
  text: string;
  line: number;
}

const QUOTES = new Set(['"', "'", "`"]);

/** Reads a quoted literal starting at `start`; returns its value and the index after it. */
function readLiteral(source: string, start: number): { value: string; end: number; plain: boolean } {
  const quote = source[start];
  let value = "";
  let plain = true;
  let i = start + 1;
  while (i < source.length && source[i] !== quote) {
    if (source[i] === "\\") {
      const next = source[i + 1];
      value += next === "n" ? "\n" : next === "t" ? "\t" : next;
      i += 2;
      continue;
    }
    if (quote === "`" && source[i] === "$" && source[i + 1] === "{") plain = false;
    value += source[i];
    i += 1;
  }
  return { value, end: i + 1, plain };
}

/**
 * Literals at the top level of the first argument of each call to one of
 * `names` (conditional branches included; operands of comparisons, nested calls
 * and templates with substitutions left out).
 */
export function scanTranslatedLiterals(source: string, names: readonly string[]): FoundLiteral[] {
  const found: FoundLiteral[] = [];
  const pattern = new RegExp(`(?<![\\w.$])(?:${names.join("|")})\\(`, "g");
  for (const match of source.matchAll(pattern)) {
    let i = match.index + match[0].length;
    let depth = 0;
    while (i < source.length) {
      const char = source[i];
      if (QUOTES.has(char)) {
        const literal = readLiteral(source, i);
        const compared =
          /[!=]==?\s*$/.test(source.slice(Math.max(0, i - 8), i)) || /^\s*[!=]==?/.test(source.slice(literal.end, literal.end + 8));
        if (depth === 0 && literal.plain && !compared && literal.value.trim() !== "") {
          found.push({ text: literal.value, line: source.slice(0, i).split("\n").length });
        }
        i = literal.end;
        continue;
      }
      if (char === "(" || char === "[" || char === "{") depth += 1;
      else if (char === ")" || char === "]" || char === "}") {
        if (depth === 0) break;
        depth -= 1;
      } else if (char === "," && depth === 0) break;
      i += 1;
    }
  }
  return found;
}
