import type { InputHTMLAttributes, Ref } from "react";
import { joinClasses } from "../Button";
import "../kit.css";

export interface LabeledInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "size"> {
  label?: string;
  /** "md" gives the input a little more height. */
  size?: "sm" | "md";
  /** Shown below the input, which then takes the danger colour. */
  error?: string;
  /** Classes of the wrapper, not the input. */
  className?: string;
  ref?: Ref<HTMLInputElement>;
}

/** The input's id: the given one, else one made from the label ("Display Name" → "display-name"). */
export function labeledInputId(id: string | undefined, label: string | undefined): string | undefined {
  if (id) return id;
  if (label) return label.toLowerCase().replace(/\s+/g, "-");
  return undefined;
}

const SIZES = { sm: "py-1.5", md: "py-2" } as const;

/** A full-width text input with an optional label above it and an optional error line below. */
export function LabeledInput({ label, size = "sm", error, className, id, ref, ...input }: LabeledInputProps) {
  const inputId = labeledInputId(id, label);
  return (
    <div className={className}>
      {label && (
        <label htmlFor={inputId} className="block text-xs font-medium text-text-secondary mb-1">
          {label}
        </label>
      )}
      <input
        ref={ref}
        id={inputId}
        {...input}
        className={joinClasses(
          "w-full px-3 text-sm rounded-md border bg-bg-primary text-text-primary placeholder:text-text-tertiary",
          "focus:outline-none focus:border-accent",
          SIZES[size],
          error ? "border-danger" : "border-border-primary",
        )}
      />
      {error && <p className="mt-1 text-xs text-danger">{error}</p>}
    </div>
  );
}
