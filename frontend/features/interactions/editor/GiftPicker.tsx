// A gift name field that searches the region's catalogue as the user types,
// and still takes any name typed freely (a gift the catalogue does not list
// yet, or no catalogue at all).
import { useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { ChevronDown, Gem } from "lucide-react";
import { translate, useLanguage } from "../../../app/i18n/language";
import { searchGifts } from "../model";
import type { CatalogGift } from "../types";
import { GiftThumbnail } from "./GiftThumbnail";
import { giftListPlacement, type PickerPlacement } from "./picker-placement";
import { slots } from "./slots";

export interface GiftPickerProps {
  value: string;
  /** The gift the field stands for, when known (its picture is shown). */
  gift?: CatalogGift | null;
  gifts: readonly CatalogGift[];
  disabled: boolean;
  region: string;
  loading: boolean;
  onChange(text: string, gift: CatalogGift | null): void;
  label?: string;
  testId?: string;
  /** Shown beside the field (the native gift list's remove button). */
  after?: ReactNode;
}

type ListMode = "search" | "all";

const sameGift = (a: CatalogGift | null | undefined, b: CatalogGift) => !!a && a.id === b.id;

export function GiftPicker({ value, gift, gifts, disabled, region, loading, onChange, label, testId, after }: GiftPickerProps) {
  const language = useLanguage();
  const [open, setOpen] = useState(false);
  const [mode, setMode] = useState<ListMode>("search");
  const [highlight, setHighlight] = useState(0);
  const [placement, setPlacement] = useState<PickerPlacement>({ up: false, maxHeight: 230 });
  const rootRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const listId = useId();
  const hintId = useId();
  const optionId = useId();

  const options = useMemo(() => (mode === "all" ? [...gifts] : searchGifts(gifts, value)), [mode, gifts, value]);
  const diamonds = useMemo(() => new Intl.NumberFormat(language === "fr" ? "fr-FR" : "en-US"), [language]);

  // Back to the first gift whenever what the list shows changes.
  useEffect(() => setHighlight(0), [value, mode, gifts]);
  // A new region or a lock closes the list.
  useEffect(() => setOpen(false), [region, disabled]);

  const place = useCallback(() => {
    const box = rootRef.current?.querySelector(".gift-picker")?.getBoundingClientRect();
    if (box) setPlacement(giftListPlacement(box, window.innerHeight, options.length));
  }, [options.length]);

  useLayoutEffect(() => {
    if (!open) return;
    place();
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    listRef.current?.querySelector(".gift-option.highlighted")?.scrollIntoView({ block: "nearest" });
  }, [open, highlight, options]);

  const openSearch = () => {
    setMode("search");
    setOpen(true);
  };

  const pick = (chosen: CatalogGift) => {
    onChange(chosen.name, chosen);
    setOpen(false);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Escape") {
      event.stopPropagation();
      setOpen(false);
      return;
    }
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (!open) {
        setOpen(true);
        setHighlight(0);
        return;
      }
      const step = event.key === "ArrowDown" ? 1 : -1;
      setHighlight((current) => Math.max(0, Math.min(options.length - 1, current + step)));
      return;
    }
    if (event.key === "Enter" && open) {
      const chosen = options[highlight];
      if (chosen) {
        event.preventDefault();
        pick(chosen);
      }
    }
  };

  let empty = "";
  if (options.length === 0) {
    if (loading) empty = "La liste arrive…";
    else if (region && gifts.length > 0) empty = "Aucun résultat. Tu peux conserver le nom saisi.";
    else if (region) empty = "Le catalogue n'est pas chargé. Tu peux saisir le nom librement.";
    else empty = "Choisis ta région pour parcourir les cadeaux.";
  }
  const active = open && options[highlight] ? `${optionId}-${highlight}` : undefined;

  return (
    <div
      ref={rootRef}
      className="gift-field"
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setOpen(false);
      }}
    >
      <label className="gift-field-label" htmlFor={`${listId}-input`}>
        {translate(label ?? "Nom du cadeau")}
      </label>
      <div className="gift-field-row">
        <div className="gift-picker">
          <GiftThumbnail image={gift?.image} />
          <input
            id={`${listId}-input`}
            type="text"
            role="combobox"
            data-testid={testId}
            aria-expanded={open}
            aria-controls={listId}
            aria-autocomplete="list"
            aria-activedescendant={active}
            aria-describedby={hintId}
            placeholder={translate("Rechercher un cadeau…")}
            maxLength={500}
            autoComplete="off"
            spellCheck={false}
            value={value}
            disabled={disabled}
            onFocus={openSearch}
            onChange={(event) => {
              onChange(event.target.value, null);
              openSearch();
            }}
            onKeyDown={onKeyDown}
          />
          <button
            type="button"
            className="gift-toggle"
            aria-label={translate("Afficher la liste des cadeaux")}
            title={translate("Afficher la liste des cadeaux")}
            aria-expanded={open}
            aria-controls={listId}
            disabled={disabled}
            tabIndex={-1}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => {
              if (open) {
                setOpen(false);
                return;
              }
              setMode("all");
              setOpen(true);
            }}
          >
            <ChevronDown size={16} aria-hidden="true" />
          </button>
          {open && (
            <div className={`gift-dropdown${placement.up ? " opens-up" : ""}`} onMouseDown={(event) => event.preventDefault()}>
              <div className="gift-dropdown-head">
                {loading
                  ? translate("Chargement des cadeaux…")
                  : translate(options.length === 1 ? "{0} cadeau" : "{0} cadeaux", slots(options.length))}
              </div>
              <ul ref={listRef} id={listId} role="listbox" aria-label={translate("Cadeaux TikTok")} style={{ maxHeight: placement.maxHeight }}>
                {options.map((option, index) => (
                  <li
                    key={`${option.id}-${index}`}
                    id={`${optionId}-${index}`}
                    role="option"
                    aria-selected={sameGift(gift, option)}
                    className={`gift-option${index === highlight ? " highlighted" : ""}`}
                    onMouseEnter={() => setHighlight(index)}
                    onClick={() => pick(option)}
                  >
                    <GiftThumbnail image={option.image} />
                    <span className="gift-option-name">{option.name}</span>
                    <span className="gift-option-price">{diamonds.format(Number(option.diamonds) || 0)}
                      <Gem size={12} aria-hidden="true" />
                    </span>
                  </li>
                ))}
              </ul>
              {empty && <p className="gift-dropdown-empty">{translate(empty)}</p>}
            </div>
          )}
        </div>
        {after}
      </div>
      <p id={hintId} className="field-note gift-hint">
        {translate("Recherche par nom ou identifiant. ↑ ↓ pour parcourir, Entrée pour choisir. La saisie libre reste possible.")}
      </p>
    </div>
  );
}
