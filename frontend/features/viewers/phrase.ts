// Shows a model's phrase in the window's language, numbers in its format.
import { formatCount } from "./numbers";
import type { Phrase, PhraseValue } from "./model";

export type Translator = (text: string, values?: Readonly<Record<number, string>>) => string;

function renderValue(value: PhraseValue, translator: Translator, language: string): string {
  if (typeof value === "string") return value;
  if ("count" in value) return formatCount(value.count, language);
  return renderPhrase(value, translator, language);
}

export function renderPhrase(phrase: Phrase, translator: Translator, language: string): string {
  if (typeof phrase === "string") return phrase === "" ? "" : translator(phrase);
  if (phrase.values.length === 0) return translator(phrase.text);
  const values: Record<number, string> = {};
  phrase.values.forEach((value, index) => {
    values[index] = renderValue(value, translator, language);
  });
  return translator(phrase.text, values);
}
