import type { CSSProperties } from "react";

export interface LogoSymbolProps {
  color?: string;
  /** Width and height in pixels. */
  size?: number;
  className?: string;
  style?: CSSProperties;
  "aria-label"?: string;
}

/** The product's symbol alone: three rounded bars, the middle one shorter. */
export function LogoSymbol({ color = "currentColor", size = 24, className, style, "aria-label": label }: LogoSymbolProps) {
  const bar = { fill: color };
  const labelled = label !== undefined && label !== "";
  return (
    <svg
      viewBox="0 0 64 64"
      width={size}
      height={size}
      className={className}
      style={style}
      {...(labelled ? { role: "img", "aria-label": label } : { role: "presentation", "aria-hidden": true })}
    >
      {labelled && <title>{label}</title>}
      <rect x={14} y={16.5} width={36} height={5} rx={2.5} style={bar} />
      <rect x={14} y={29.5} width={22} height={5} rx={2.5} style={bar} />
      <rect x={14} y={42.5} width={36} height={5} rx={2.5} style={bar} />
    </svg>
  );
}
