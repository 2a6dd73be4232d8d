// Form controls of the cards and follow editors: a labelled range with its
// shown value, a colour, a select, a text field and a foldable group. Labels
// arrive translated; values are reported raw and the editor normalises them.
import type { ReactNode } from "react";
import { ChevronDown } from "lucide-react";

interface RangeProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  shown: string;
  testId: string;
  valueTestId?: string;
  disabled?: boolean;
  onChange: (value: number) => void;
}

export function RangeField({ label, value, min, max, step = 1, shown, testId, valueTestId, disabled, onChange }: RangeProps) {
  return (
    <label className="editor-field editor-range">
      <span className="editor-field-head">
        <span>{label}</span>
        <output className="editor-value" data-testid={valueTestId}>
          {shown}
        </output>
      </span>
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={disabled}
        data-testid={testId}
        onChange={(event) => onChange(Number(event.currentTarget.value))}
      />
    </label>
  );
}

interface ColourProps {
  label: string;
  value: string;
  testId: string;
  ariaLabel?: string;
  disabled?: boolean;
  onChange: (value: string) => void;
}

export function ColourField({ label, value, testId, ariaLabel, disabled, onChange }: ColourProps) {
  return (
    <label className="editor-field editor-colour">
      <span>{label}</span>
      <span className="editor-colour-input">
        <input
          type="color"
          value={value}
          disabled={disabled}
          aria-label={ariaLabel}
          data-testid={testId}
          onChange={(event) => onChange(event.currentTarget.value)}
        />
        <code>{value}</code>
      </span>
    </label>
  );
}

interface SelectProps {
  label: string;
  value: string;
  testId?: string;
  disabled?: boolean;
  onChange: (value: string) => void;
  children: ReactNode;
}

export function SelectField({ label, value, testId, disabled, onChange, children }: SelectProps) {
  return (
    <label className="editor-field">
      <span>{label}</span>
      <select value={value} disabled={disabled} data-testid={testId} onChange={(event) => onChange(event.currentTarget.value)}>
        {children}
      </select>
    </label>
  );
}

interface TextProps {
  label: string;
  value: string;
  maxLength: number;
  testId: string;
  placeholder?: string;
  pattern?: string;
  disabled?: boolean;
  onChange: (value: string) => void;
}

export function TextField({ label, value, maxLength, testId, placeholder, pattern, disabled, onChange }: TextProps) {
  return (
    <label className="editor-field">
      <span>{label}</span>
      <input
        type="text"
        value={value}
        maxLength={maxLength}
        placeholder={placeholder}
        pattern={pattern}
        disabled={disabled}
        spellCheck={false}
        data-testid={testId}
        onChange={(event) => onChange(event.currentTarget.value)}
      />
    </label>
  );
}

export function Group({ title, open = true, children }: { title: string; open?: boolean; children: ReactNode }) {
  return (
    <details className="editor-group" open={open}>
      <summary>
        <span>{title}</span>
        <ChevronDown size={16} aria-hidden="true" className="editor-group-chevron" />
      </summary>
      <div className="editor-group-body">{children}</div>
    </details>
  );
}
