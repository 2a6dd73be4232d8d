// The layout check every scenario uses: the view under a root element is shown
// in both themes and both languages without overflowing, without losing a
// field's value and without losing the focus.
import type { JsonValue } from "../../app/bridge";
import { currentLanguage, languagePreference, setLanguagePreference } from "../../app/i18n/language";
import { chooseTheme, currentTheme } from "../../app/theme";
import { frames, nextFrame } from "./helpers";
import { judgeCombination, layoutCombinations, layoutResult, type FieldState } from "./model";

type FormField = HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

function hiddenByAncestor(field: Element): boolean {
  for (let node: Element | null = field; node; node = node.parentElement) {
    if (node instanceof HTMLElement && (node.hidden || node.inert)) return true;
    // A field inside a closed disclosure, but not in its summary, is not shown.
    if (node !== field && node instanceof HTMLDetailsElement && !node.open) {
      if (!field.closest("summary") || field.closest("details") !== node) return true;
    }
  }
  return false;
}

function visibleFields(root: Element): FormField[] {
  return Array.from(root.querySelectorAll<FormField>("input, select, textarea")).filter(
    (field) => field.getBoundingClientRect().width > 0 && !hiddenByAncestor(field),
  );
}

function stateOf(field: FormField): FieldState {
  return { value: field.value, checked: field instanceof HTMLInputElement ? field.checked : false };
}

const TEXT_TYPES = new Set(["text", "search", "url", "email", "tel", "password", "number", ""]);

function focusTarget(fields: readonly FormField[]): FormField | null {
  const enabledInput = (field: FormField): field is HTMLInputElement =>
    field instanceof HTMLInputElement && !field.disabled;
  const text = fields.find(
    (field) => field instanceof HTMLTextAreaElement ? !field.disabled : enabledInput(field) && TEXT_TYPES.has(field.type),
  );
  return text ?? fields.find((field) => enabledInput(field) && field.type === "range") ?? null;
}

export async function checkViewLayouts(selector: string): Promise<JsonValue> {
  const root = document.querySelector(selector);
  if (!root) throw new Error(`Missing layout root: ${selector}`);
  const theme = currentTheme();
  const preference = languagePreference();
  const fields = visibleFields(root);
  const remembered = fields.map(stateOf);
  const focused = focusTarget(fields);
  focused?.focus({ preventScroll: true });

  const layouts: string[] = [];
  try {
    for (const wanted of layoutCombinations) {
      chooseTheme(wanted[0]);
      setLanguagePreference(wanted[1]);
      await frames(2);
      layouts.push(
        judgeCombination(selector, wanted, remembered, {
          theme: currentTheme(),
          language: currentLanguage(),
          bodyWidth: document.body.scrollWidth,
          viewportWidth: window.innerWidth,
          fields: fields.map((field) => (field.isConnected ? stateOf(field) : null)),
          focusKept: !focused || document.activeElement === focused,
        }),
      );
    }
  } finally {
    chooseTheme(theme);
    setLanguagePreference(preference);
    await nextFrame();
  }
  return layoutResult(layouts);
}
