// Translation by the French text. Views write French; another language is looked
// up at display time, first as an exact key, then through the keys with numbered
// slots ("{0}"…), which let texts the engine fills in find their translation.

export type Dictionary = Readonly<Record<string, string>>;
export type SlotValues = Readonly<Record<number | string, unknown>>;

const MAX_PATTERN_TEXT = 4096;
const SLOT = /\{(\d+)\}/g;
const ERROR_PREFIX = /^(Error|TypeError|ValueError): ([\s\S]*)$/;
// "[CODE] sentence": shown as it comes, in French, whatever the language.
const IPC_ERROR = /^\[[A-Z_]*\] /;

interface SlotPattern {
  regex: RegExp;
  slots: number[];
  target: string;
}

interface CompiledDictionary {
  exact: Map<string, string>;
  patterns: SlotPattern[] | null;
}

const compiled = new WeakMap<Dictionary, CompiledDictionary>();

function asText(value: unknown): string {
  return value === null || value === undefined ? "" : String(value);
}

function escapeRegex(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function compile(dictionary: Dictionary): CompiledDictionary {
  let entry = compiled.get(dictionary);
  if (!entry) {
    entry = { exact: new Map(Object.entries(dictionary)), patterns: null };
    compiled.set(dictionary, entry);
  }
  return entry;
}

function buildPatterns(dictionary: Dictionary): SlotPattern[] {
  const candidates: { key: string; literal: number; order: number }[] = [];
  Object.keys(dictionary).forEach((key, order) => {
    if (!/\{\d+\}/.test(key)) return;
    candidates.push({ key, literal: key.replace(SLOT, "").length, order });
  });
  candidates.sort((a, b) => b.literal - a.literal || a.order - b.order);
  return candidates.map(({ key }) => {
    const slots: number[] = [];
    let source = "^";
    let last = 0;
    for (const match of key.matchAll(SLOT)) {
      source += escapeRegex(key.slice(last, match.index));
      source += "([\\s\\S]*?)";
      slots.push(Number(match[1]));
      last = match.index + match[0].length;
    }
    source += `${escapeRegex(key.slice(last))}$`;
    return { regex: new RegExp(source), slots, target: dictionary[key] };
  });
}

function patternsOf(dictionary: Dictionary): SlotPattern[] {
  const entry = compile(dictionary);
  if (!entry.patterns) entry.patterns = buildPatterns(dictionary);
  return entry.patterns;
}

function fillSlots(template: string, values: ReadonlyMap<number, string>): string {
  return template.replace(SLOT, (whole, digits: string) => {
    const value = values.get(Number(digits));
    return value === undefined ? whole : value;
  });
}

function matchPatterns(dictionary: Dictionary, text: string): string | undefined {
  for (const pattern of patternsOf(dictionary)) {
    const match = pattern.regex.exec(text);
    if (!match) continue;
    const captured = new Map<number, string>();
    pattern.slots.forEach((slot, index) => {
      // A slot that captured nothing is shown empty: the streamer never sees a
      // raw "{0}" (a profile saved without a name still logs its actions).
      if (!captured.has(slot)) captured.set(slot, match[index + 1]);
    });
    return fillSlots(pattern.target, captured);
  }
  return undefined;
}

function translateBody(dictionary: Dictionary, text: string): string {
  const { exact } = compile(dictionary);
  const direct = exact.get(text);
  if (direct !== undefined) return direct;
  const trimmed = text.trim();
  if (trimmed === "") return text;
  let found = exact.get(trimmed);
  if (found === undefined && trimmed.length <= MAX_PATTERN_TEXT && !IPC_ERROR.test(trimmed)) {
    found = matchPatterns(dictionary, trimmed);
    // A line whose last slot is empty ends in the white space the key puts
    // before it ("Message de @ami : "): trimming cut into the key's own text.
    if (found === undefined && trimmed !== text && text.length <= MAX_PATTERN_TEXT) {
      const whole = matchPatterns(dictionary, text);
      if (whole !== undefined) return whole;
    }
  }
  if (found === undefined) return text;
  const start = text.indexOf(trimmed);
  return text.slice(0, start) + found + text.slice(start + trimmed.length);
}

export function translateWith(dictionary: Dictionary, input: unknown, values?: SlotValues): string {
  const text = asText(input);
  if (values) {
    const template = compile(dictionary).exact.get(text) ?? text;
    const given = new Map<number, string>();
    for (const [slot, value] of Object.entries(values)) {
      if (/^\d+$/.test(slot)) given.set(Number(slot), asText(value));
    }
    return fillSlots(template, given);
  }
  const direct = compile(dictionary).exact.get(text);
  if (direct !== undefined) return direct;
  const prefixed = ERROR_PREFIX.exec(text);
  if (prefixed) return `${prefixed[1]}: ${translateBody(dictionary, prefixed[2])}`;
  return translateBody(dictionary, text);
}

// Whether a count takes the singular form in a language: French counts 0 and 1
// in the singular, English only 1.
export function isSingularCount(language: string, count: number): boolean {
  return new Intl.PluralRules(language).select(count) === "one";
}
