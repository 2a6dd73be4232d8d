// The editor of two or more actions at once: one control per field the
// selected rows share, showing their common value or "Valeurs différentes".
// Only the field the user changes is written, into every selected row.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { translate, useLanguage } from "../../../app/i18n/language";
import { useConfirmation } from "../../../app/ui/confirmation";
import { soundDisplayName } from "../model";
import type { InteractionRow } from "../types";
import { bulkFields, bulkValue, type BulkField, type BulkValue } from "./bulk";
import { NumberField } from "./NumberField";
import { slots } from "./slots";
import "./editor.css";

export interface BulkEditorProps {
  /** Every row of the profile; `selected` holds the indices being edited. */
  rows: InteractionRow[];
  selected: number[];
  locked: boolean;
  desktop: boolean;
  onBulkChange(fieldId: string, value: unknown): void;
  onChooseSound(): void;
}

type Section = BulkField["section"];
const SECTIONS: readonly Section[] = ["parameters", "overlays"];
const MIXED = "Valeurs différentes";

export function BulkEditor(props: BulkEditorProps) {
  // A new selection starts from fresh controls, so no field keeps a text typed
  // for other rows.
  return <BulkForm key={props.selected.join(",")} {...props} />;
}

function BulkForm({ rows, selected, locked, desktop, onBulkChange, onChooseSound }: BulkEditorProps) {
  useLanguage();
  const [section, setSection] = useState<Section>("parameters");
  const tabRefs = useRef<Record<Section, HTMLButtonElement | null>>({ parameters: null, overlays: null });
  const chosen = selected.map((index) => rows[index]).filter((row): row is InteractionRow => row !== undefined);
  const fields = bulkFields(chosen).filter((field) => field.section === section);

  const selectSection = (next: Section) => {
    setSection(next);
    tabRefs.current[next]?.focus();
  };
  const onTabKey = (event: KeyboardEvent<HTMLDivElement>) => {
    let next: Section | null = null;
    if (event.key === "Home") next = "parameters";
    else if (event.key === "End") next = "overlays";
    else if (event.key === "ArrowLeft" || event.key === "ArrowRight") next = section === "parameters" ? "overlays" : "parameters";
    if (!next) return;
    event.preventDefault();
    selectSection(next);
  };

  return (
    <fieldset className="interaction-details interaction-bulk-details" data-testid="interaction-bulk-details" disabled={locked}>
      <div className="interaction-detail-heading">
        <h3>{translate("{0} actions sélectionnées", slots(chosen.length))}</h3>
      </div>
      <p className="field-note">
        {translate("Seul le champ modifié est appliqué à toute la sélection. Les autres réglages de chaque action sont conservés.")}
      </p>
      <div className="interaction-tabs" role="tablist" aria-label={translate("Paramètres communs")} onKeyDown={onTabKey}>
        {SECTIONS.map((entry) => (
          <button
            key={entry}
            ref={(element) => {
              tabRefs.current[entry] = element;
            }}
            type="button"
            role="tab"
            data-testid={`bulk-tab-${entry}`}
            aria-selected={section === entry}
            tabIndex={section === entry ? 0 : -1}
            onClick={() => selectSection(entry)}
          >
            {translate(entry === "parameters" ? "Paramètres" : "Overlays")}
          </button>
        ))}
      </div>
      <div className="interaction-bulk-fields" role="tabpanel">
        {fields.map((field) => (
          <BulkControl
            key={field.id}
            field={field}
            value={bulkValue(field, chosen)}
            desktop={desktop}
            onChange={(value) => onBulkChange(field.id, value)}
            onChooseSound={onChooseSound}
          />
        ))}
      </div>
    </fieldset>
  );
}

function BulkCheckbox({ field, value, onChange }: { field: BulkField; value: BulkValue; onChange(value: boolean): void }) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = value.mixed;
  }, [value.mixed]);
  return (
    <label className="check-field">
      <input
        ref={ref}
        type="checkbox"
        data-testid={`bulk-${field.id}`}
        checked={!value.mixed && value.value === true}
        disabled={field.disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
      <span>{label(field)}</span>
      {value.mixed && <span className="muted bulk-mixed">{translate(MIXED)}</span>}
    </label>
  );
}

const label = (field: BulkField) => (field.gameLabel ? field.label : translate(field.label));

function BulkControl({
  field,
  value,
  desktop,
  onChange,
  onChooseSound,
}: {
  field: BulkField;
  value: BulkValue;
  desktop: boolean;
  onChange(value: unknown): void;
  onChooseSound(): void;
}) {
  const confirm = useConfirmation();
  const common = value.mixed ? undefined : value.value;

  if (field.kind === "boolean") return <BulkCheckbox field={field} value={value} onChange={onChange} />;

  if (field.kind === "sound") {
    const path = typeof common === "string" ? common : "";
    return (
      <div className="field interaction-sound" data-testid={`bulk-${field.id}`}>
        <span className="field-label">{label(field)}</span>
        <div className="interaction-sound-row">
          <span className="interaction-sound-name" title={path || undefined}>
            {translate(value.mixed ? MIXED : soundDisplayName(path))}
          </span>
          <button type="button" className="button secondary small" disabled={!desktop} onClick={onChooseSound}>
            {translate("Choisir")}
          </button>
          <button
            type="button"
            className="button secondary small"
            data-testid="bulk-clear-sound"
            disabled={!value.mixed && path === ""}
            onClick={async () => {
              const ok = await confirm({
                title: translate("Retirer les sons sélectionnés ?"),
                message: translate("Les sons seront retirés des actions sélectionnées. Les fichiers audio sont conservés."),
                confirmLabel: translate("Retirer"),
              });
              if (ok) onChange("");
            }}
          >
            {translate("Retirer")}
          </button>
        </div>
      </div>
    );
  }

  return (
    <label className="field">
      <span className="field-label">{label(field)}</span>
      {field.kind === "choice" && (
        <select
          data-testid={`bulk-${field.id}`}
          value={value.mixed ? "" : String(common ?? "")}
          disabled={field.disabled}
          onChange={(event) => onChange(event.target.value)}
        >
          <option value="" disabled>
            {translate(MIXED)}
          </option>
          {(field.options ?? []).map((option) => (
            <option key={option.value} value={option.value}>
              {field.gameLabel ? option.label : translate(option.label)}
            </option>
          ))}
        </select>
      )}
      {field.kind === "text" && (
        <input
          type="text"
          data-testid={`bulk-${field.id}`}
          maxLength={field.maxLength}
          placeholder={value.mixed ? translate(MIXED) : undefined}
          value={value.mixed ? "" : String(common ?? "")}
          disabled={field.disabled}
          onChange={(event) => onChange(event.target.value)}
        />
      )}
      {field.kind === "number" && (
        <NumberField
          testId={`bulk-${field.id}`}
          value={value.mixed || (typeof common !== "number" && common !== "") ? "" : (common as number | "")}
          placeholder={value.mixed ? translate(MIXED) : undefined}
          min={field.min}
          max={field.max}
          step={field.step}
          disabled={field.disabled}
          onValue={onChange}
        />
      )}
    </label>
  );
}
