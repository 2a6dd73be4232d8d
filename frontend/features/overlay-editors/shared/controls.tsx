// The setting controls the overlay editors are built from. Labels arrive as
// French source texts and are translated here; every control carries its test
// id, which the self-test runner relies on.
import { useId, type ReactNode } from "react";
import { translate } from "../../../app/i18n/language";
import { overlayFontOptions } from "./fonts";

export function SettingsGroup({ title, open = true, children }: { title: string; open?: boolean; children: ReactNode }) {
  return (
    <details className="overlay-group" open={open}>
      <summary>{translate(title)}</summary>
      <div className="overlay-group-body">{children}</div>
    </details>
  );
}

interface RangeProps {
  label: string;
  testid: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  /** The value as shown beside the label (units included). */
  shown?: string;
  /** Test id of the shown value, where the self-test reads it. */
  valueTestid?: string;
  onChange: (value: number) => void;
}

export function RangeControl({ label, testid, value, min, max, step = 1, shown, valueTestid, onChange }: RangeProps) {
  const id = useId();
  return (
    <div className="overlay-control range-control">
      <label htmlFor={id}>
        <span>{translate(label)}</span>
        <output htmlFor={id} data-testid={valueTestid}>
          {shown ?? String(value)}
        </output>
      </label>
      <input
        id={id}
        type="range"
        data-testid={testid}
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(event) => onChange(Number(event.currentTarget.value))}
      />
    </div>
  );
}

export function ColorControl({
  label,
  testid,
  value,
  ariaLabel,
  onChange,
}: {
  label: string;
  testid: string;
  value: string;
  /** Name for assistive tools when the visible label is shared by several controls (already translated). */
  ariaLabel?: string;
  onChange: (value: string) => void;
}) {
  return (
    <label className="overlay-control color-control">
      <span>{translate(label)}</span>
      <span className="color-value">
        <code>{value.toLowerCase()}</code>
        <input
          type="color"
          data-testid={testid}
          aria-label={ariaLabel}
          value={value.toLowerCase()}
          onChange={(event) => onChange(event.currentTarget.value)}
        />
      </span>
    </label>
  );
}

export interface Choice {
  value: string;
  /** French source text, translated when shown. */
  label: string;
}

export function SelectControl({
  label,
  testid,
  value,
  choices,
  onChange,
  children,
  disabled,
}: {
  label: string;
  testid: string;
  value: string;
  choices?: readonly Choice[];
  onChange: (value: string) => void;
  children?: ReactNode;
  disabled?: boolean;
}) {
  return (
    <label className="overlay-control select-control field">
      <span>{translate(label)}</span>
      <select data-testid={testid} value={value} disabled={disabled} onChange={(event) => onChange(event.currentTarget.value)}>
        {choices?.map((choice) => (
          <option key={choice.value} value={choice.value}>
            {translate(choice.label)}
          </option>
        ))}
        {children}
      </select>
    </label>
  );
}

/** The font options of a select, grouped by category, each drawn in its own face. */
export function FontOptions({ values, current }: { values: "id" | "family"; current: string }) {
  const list = overlayFontOptions(values, current);
  return (
    <>
      {list.extra && (
        <option value={list.extra.value} style={{ fontFamily: list.extra.family }}>
          {list.extra.label}
        </option>
      )}
      {list.groups.map((group) => (
        <optgroup key={group.label} label={group.label}>
          {group.options.map((option) => (
            <option key={option.value} value={option.value} style={{ fontFamily: option.family }}>
              {option.label}
            </option>
          ))}
        </optgroup>
      ))}
    </>
  );
}

export function CheckboxControl({
  label,
  testid,
  checked,
  onChange,
}: {
  label: string;
  testid: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <label className="overlay-control checkbox-control">
      <input type="checkbox" data-testid={testid} checked={checked} onChange={(event) => onChange(event.currentTarget.checked)} />
      <span>{translate(label)}</span>
    </label>
  );
}

export function TextControl({
  label,
  testid,
  value,
  maxLength,
  placeholder,
  pattern,
  onChange,
}: {
  label: string;
  testid: string;
  value: string;
  maxLength: number;
  /** Already translated. */
  placeholder?: string;
  pattern?: string;
  onChange: (value: string) => void;
}) {
  return (
    <label className="overlay-control text-control field">
      <span>{translate(label)}</span>
      <input
        type="text"
        data-testid={testid}
        value={value}
        maxLength={maxLength}
        placeholder={placeholder}
        pattern={pattern}
        spellCheck={false}
        onChange={(event) => onChange(event.currentTarget.value)}
      />
    </label>
  );
}

export function Caption({ children }: { children: ReactNode }) {
  return <p className="overlay-caption">{children}</p>;
}
