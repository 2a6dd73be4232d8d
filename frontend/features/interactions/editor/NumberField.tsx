// A number input that keeps what is being typed while it has the focus: an
// unfinished text ("0.", "1e") or a value the row normalises differently never
// jumps under the cursor, and only a text that fits the field is applied.
import { useState, type InputHTMLAttributes } from "react";

export function fitsNumberField(value: number, { min, max, step }: { min?: number; max?: number; step?: number }): boolean {
  if (!Number.isFinite(value)) return false;
  if (min !== undefined && value < min) return false;
  if (max !== undefined && value > max) return false;
  if (step === 1) return Number.isInteger(value);
  if (step !== undefined && step > 0) {
    const steps = (value - (min ?? 0)) / step;
    return Math.abs(steps - Math.round(steps)) < 1e-6;
  }
  return true;
}

type InputProps = Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "type" | "min" | "max" | "step">;

export interface NumberFieldProps extends InputProps {
  value: number | string | null | undefined;
  min?: number;
  max?: number;
  step?: number;
  onValue(value: number): void;
  testId?: string;
}

export function NumberField({ value, min, max, step, onValue, testId, onFocus, onBlur, onKeyDown, ...rest }: NumberFieldProps) {
  const [typed, setTyped] = useState<string | null>(null);
  const shown = value === null || value === undefined || (typeof value === "number" && !Number.isFinite(value)) ? "" : String(value);
  return (
    <input
      {...rest}
      type="number"
      inputMode="decimal"
      data-testid={testId}
      min={min}
      max={max}
      step={step}
      value={typed ?? shown}
      onFocus={(event) => {
        setTyped(shown);
        onFocus?.(event);
      }}
      onBlur={(event) => {
        setTyped(null);
        onBlur?.(event);
      }}
      onKeyDown={(event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          event.currentTarget.blur();
        }
        onKeyDown?.(event);
      }}
      onChange={(event) => {
        const text = event.target.value;
        setTyped(text);
        if (text.trim() === "") return;
        const number = Number(text);
        if (fitsNumberField(number, { min, max, step })) onValue(number);
      }}
    />
  );
}
