// The gift picker: the region's catalogue is loaded, a search by name and id
// narrows the list to one gift picked from the keyboard and saved, the full
// list opens from its button, and the rows show their gifts' pictures.
import type { JsonValue } from "../../../app/bridge";
import type { ScenarioContext } from "../context";
import { asJson, typeInto, waiter } from "../helpers";
import { bounds, readSnapshot } from "./settings-shared";
import { interactionsPanel, press, saved, storedRows } from "./interactions-shared";

const wait = waiter("Vérification du sélecteur de cadeaux : délai dépassé.", 8000, 30, false);
const CATALOGUE_LOADED = /\d\s+cadeaux/;

function options(): HTMLElement[] {
  return Array.from(interactionsPanel()?.querySelectorAll<HTMLElement>(".gift-option") ?? []);
}

function picker(): HTMLInputElement | null {
  return interactionsPanel()?.querySelector<HTMLInputElement>("input[role='combobox']") ?? null;
}

export async function giftPickerScenario(ctx: ScenarioContext): Promise<JsonValue> {
  ctx.setPage("interactions");
  await wait("catalogue", () => CATALOGUE_LOADED.test(document.querySelector(".gift-catalog-message")?.textContent ?? ""));
  const field = picker();
  if (!field) throw new Error("Sélecteur de cadeau absent.");

  field.focus();
  typeInto(field, "ros 5655");
  const [single] = await wait("search", () => {
    const listed = options();
    return listed.length === 1 ? listed : null;
  });
  const filtered = single.querySelector(".gift-option-name")?.textContent ?? "";
  press(field, "ArrowDown");
  press(field, "Enter");
  await wait("pick", () => picker()?.value === "Rose" && options().length === 0);
  await saved(wait);
  // What the engine keeps, not only the page's status: the first row, a gift
  // action on the fixture's "Lion", now triggers on the gift picked.
  const [storedRow] = await storedRows();
  if (storedRow?.type !== "NewGift" || storedRow.match !== "Rose") {
    throw new Error(`Le cadeau choisi n’a pas été enregistré : ${JSON.stringify(storedRow ?? null)}`);
  }

  const toggle = await wait("toggle", () =>
    interactionsPanel()?.querySelector<HTMLButtonElement>("button.gift-toggle:not([disabled])"),
  );
  toggle.click();
  const all = await wait("list", () => {
    const listed = options();
    return listed.length > 1 ? listed : null;
  });
  const listBox = interactionsPanel()?.querySelector("ul[role='listbox']");
  const dropdownBounds = listBox ? bounds(listBox) : null;
  press(picker() ?? field, "Escape");
  await wait("close", () => options().length === 0);
  const rowImage = await wait("row picture", () =>
    Array.from(document.querySelectorAll<HTMLImageElement>(".interaction-row .gift-thumbnail img")).find(
      (image) => image.complete && image.naturalWidth > 0,
    ),
  );

  const snapshot = await readSnapshot();
  const regionSelect = document.querySelector<HTMLSelectElement>("#gift-region");
  return asJson({
    region: snapshot.interactions.region,
    filtered_result: filtered,
    saved_row: snapshot.interactions.rows[0] ?? null,
    all_options: all.length,
    dropdown_bounds: dropdownBounds,
    row_image_loaded: rowImage !== undefined,
    region_options: Array.from(regionSelect?.options ?? [], (option) => option.value).filter((value) => value !== ""),
  });
}
