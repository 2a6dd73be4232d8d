// The gift region and the state of its catalogue, in the interactions page's
// toolbar.
import { useMemo, useState } from "react";
import { RefreshCw } from "lucide-react";
import { translate, useLanguage } from "../../../app/i18n/language";
import { GIFT_REGIONS, regionChoices } from "./countries";
import type { GiftCatalogState } from "./gift-catalog";
import { slots } from "./slots";

export interface GiftCatalogBarProps {
  catalog: GiftCatalogState;
  region: string;
  locked: boolean;
  disabled: boolean;
  desktop: boolean;
}

const GIFT_CODES = new Set(GIFT_REGIONS);

export function catalogMessage(catalog: GiftCatalogState): { text: string; warning: boolean } {
  const stale = catalog.catalog?.stale === true;
  if (catalog.loading) return { text: translate("Chargement des cadeaux…"), warning: false };
  if (catalog.error) return { text: translate(catalog.error), warning: true };
  if (catalog.catalog?.message) return { text: translate(catalog.catalog.message), warning: stale };
  if (catalog.gifts.length > 0) {
    const source = catalog.catalog?.cached ? "Catalogue en cache" : "Catalogue à jour";
    return { text: translate("{0} cadeaux · {1}", slots(catalog.gifts.length, translate(source))), warning: stale };
  }
  return { text: translate("Choisis ton pays pour retrouver les cadeaux de ta région."), warning: stale };
}

export function GiftCatalogBar({ catalog, region, locked, disabled, desktop }: GiftCatalogBarProps) {
  const language = useLanguage();
  const choices = useMemo(() => regionChoices(language), [language]);
  // The engine records the chosen region and reports it in the model; until
  // it does, the select keeps showing the choice.
  const [chosen, setChosen] = useState<{ code: string; over: string } | null>(null);
  const shown = chosen && chosen.over === region ? chosen.code : region;
  const message = catalogMessage(catalog);

  return (
    <div className="gift-catalog-bar">
      <label className="gift-region-field">
        <span>{translate("Région des cadeaux")}</span>
        <select
          id="gift-region"
          value={GIFT_CODES.has(shown) ? shown : ""}
          disabled={locked || catalog.loading}
          onChange={(event) => {
            const code = event.target.value;
            setChosen({ code, over: region });
            catalog.load(code, false);
          }}
        >
          <option value="" disabled>
            {translate("Choisir un pays…")}
          </option>
          {choices.map((choice) => (
            <option key={choice.code} value={choice.code}>
              {choice.label}
            </option>
          ))}
        </select>
      </label>
      <button
        type="button"
        className="icon-button framed"
        aria-label={translate("Actualiser les cadeaux")}
        title={translate("Actualiser les cadeaux")}
        disabled={!desktop || !shown || catalog.loading || disabled}
        onClick={() => catalog.load(shown, true)}
      >
        <RefreshCw size={16} aria-hidden="true" className={catalog.loading ? "spin" : undefined} />
      </button>
      <p role="status" className={`gift-catalog-message${message.warning ? " warning" : ""}`}>
        {message.text}
      </p>
    </div>
  );
}
