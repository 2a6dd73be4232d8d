// The regions whose gift catalogue the engine can fetch, and their names in
// the interface language (the platform's region names, sorted by that
// language's collation).

export const GIFT_REGIONS: readonly string[] = (
  "US GB DE ES BE FR CA JP BR MX CO AR CL AU KR PE PL SG IT ID TH SA IL NL IE PT GR AT CH HU SK DK NO SE NZ AM AZ BD BY BO " +
  "BG KH CR HR CY CZ DO EC EG EE FI GE GT IS IM JM KZ KW LV LT LU MY MD MA PK PA PH RO ZA LK TW TR UA AE VN AL DZ AD AO BS BH " +
  "BZ BM BT BA BN CM CV KY CU CD SV FJ GA GH GL HT HN IQ JE KE XK LB LI MK MV MT MH MR MU MC MN ME MZ MM NP NG OM PY PR QA RS " +
  "SL SI TG TT TN UG UY"
).split(" ");

export interface RegionChoice {
  code: string;
  /** The country's name followed by its code in parentheses. */
  label: string;
}

function regionNames(language: string): Intl.DisplayNames | null {
  try {
    return new Intl.DisplayNames([language], { type: "region", fallback: "none" });
  } catch {
    return null;
  }
}

export function regionChoices(language: string): RegionChoice[] {
  const names = regionNames(language);
  const named = GIFT_REGIONS.map((code) => {
    let name: string | undefined;
    try {
      name = names?.of(code);
    } catch {
      name = undefined;
    }
    return { code, name: name || code };
  });
  const collator = new Intl.Collator(language);
  named.sort((a, b) => collator.compare(a.name, b.name));
  return named.map(({ code, name }) => ({ code, label: `${name} (${code})` }));
}
