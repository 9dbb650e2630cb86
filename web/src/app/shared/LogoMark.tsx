import type { CSSProperties } from "react";

export interface LogoMarkProps {
  /** Height in pixels; the width follows the drawing's 220 × 80 proportions. */
  height?: number;
  textColor?: string;
  markColor?: string;
  className?: string;
  style?: CSSProperties;
  "aria-label"?: string;
}

const WORD_FONT = '"Inter", "Inter Variable", -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Lato", sans-serif';

/** The product's logo: the three-bar symbol beside the word, as vector graphics. */
export function LogoMark({
  height = 24,
  textColor = "currentColor",
  markColor = "var(--v2-accent, #B4522A)",
  className,
  style,
  "aria-label": label = "Dariv",
}: LogoMarkProps) {
  const bar = { fill: markColor };
  return (
    <svg
      role="img"
      aria-label={label}
      viewBox="0 0 220 80"
      width={(height * 220) / 80}
      height={height}
      className={className}
      style={style}
    >
      <title>{label}</title>
      <rect x={0} y={25} width={43} height={6} rx={3} style={bar} />
      <rect x={0} y={40.5} width={26} height={6} rx={3} style={bar} />
      <rect x={0} y={56} width={43} height={6} rx={3} style={bar} />
      <text
        x={57}
        y={62}
        style={{ fill: textColor, fontSize: 64, fontWeight: 500, letterSpacing: -1.6, fontFamily: WORD_FONT }}
      >
        dariv
      </text>
    </svg>
  );
}

/** The same logo under the name the application frame uses. */
export const Logo = LogoMark;
