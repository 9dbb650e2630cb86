import type { ButtonHTMLAttributes, ReactNode, Ref } from "react";
import "./kit.css";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger";
export type ButtonSize = "xs" | "sm" | "md";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  /** Shown before the label. */
  icon?: ReactNode;
  /** Square padding, for a button that shows only its icon. */
  iconOnly?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

const BASE =
  "inline-flex items-center justify-center font-medium rounded-md transition-colors disabled:opacity-50 disabled:cursor-not-allowed";

const VARIANTS: Record<ButtonVariant, string> = {
  primary: "text-white bg-accent hover:bg-accent-hover",
  secondary: "text-text-secondary hover:text-text-primary hover:bg-bg-hover",
  ghost: "text-text-tertiary hover:text-text-primary hover:bg-bg-hover",
  danger: "text-white bg-danger hover:bg-red-700",
};

const SIZES: Record<ButtonSize, { label: string; iconOnly: string }> = {
  xs: { label: "px-2 py-1 text-xs gap-1", iconOnly: "p-1" },
  sm: { label: "px-3 py-1.5 text-xs gap-1.5", iconOnly: "p-1.5" },
  md: { label: "px-4 py-2 text-sm gap-2", iconOnly: "p-2" },
};

/** Joins class lists, leaving out the absent ones. */
export function joinClasses(...parts: Array<string | false | null | undefined>): string {
  return parts.filter(Boolean).join(" ");
}

export function Button({
  variant = "secondary",
  size = "sm",
  icon,
  iconOnly = false,
  className,
  children,
  ref,
  ...rest
}: ButtonProps) {
  const sizing = SIZES[size];
  return (
    <button
      ref={ref}
      {...rest}
      className={joinClasses(BASE, VARIANTS[variant], iconOnly ? sizing.iconOnly : sizing.label, className)}
    >
      {icon}
      {children}
    </button>
  );
}
