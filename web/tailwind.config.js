import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import postcss from "postcss";

const require = createRequire(import.meta.url);

/** Class carried by every root of the view kit: Modal overlays, the kit's pages, pop-out roots. */
const KIT_ROOT = ".kit-root";

// Tailwind's reset, moved beneath the kit's roots. Global, it would reset the main window's own
// buttons and inputs. `:where()` keeps each rule at the specificity it had, so utilities still win.
function scopedSelector(selector) {
  const root = `:where(${KIT_ROOT})`;
  const s = selector.trim();
  if (s === "body") return null; // the kit's roots are never the body
  if (s === "html" || s === ":host") return root;
  if (s === "*") return `${root}, ${root} *`;
  if (s.startsWith("::")) return `${root}${s}, ${root} ${s}`;
  return `${root} ${s}`;
}

/** Moves a rule beneath the kit's roots; a rule left with no selector is removed. */
export function scopeToKit(rule) {
  const selectors = [...new Set(rule.selectors.map(scopedSelector).filter((s) => s !== null))];
  if (selectors.length === 0) rule.remove();
  else rule.selectors = selectors;
}

function scopedPreflight({ addBase }) {
  const sheet = postcss.parse(readFileSync(require.resolve("tailwindcss/src/css/preflight.css"), "utf8"));
  sheet.walkRules(scopeToKit);
  addBase(sheet.nodes);
}

// A palette colour kept as "r g b" channels, so that opacity modifiers such as "/20" work.
const channels = (name) => `rgb(var(--color-${name}) / <alpha-value>)`;

/** @type {import('tailwindcss').Config} */
export default {
  // Every file that writes the kit's classes; each class is written out whole there. Relative to
  // this file, whatever folder the build runs from.
  content: {
    relative: true,
    files: ["./src/kit/**/*.{ts,tsx}", "./src/shell/popout/**/*.{ts,tsx}", "./src/app/pages/**/*.{ts,tsx}"],
  },
  darkMode: "class",
  corePlugins: { preflight: false },
  plugins: [scopedPreflight],
  theme: {
    extend: {
      colors: {
        // The accent follows the colour theme: its channels are set beside the hex value.
        accent: {
          DEFAULT: "rgb(var(--color-accent-rgb) / <alpha-value>)",
          hover: "var(--color-accent-hover)",
          light: "var(--color-accent-light)",
        },
        "sidebar-active": "var(--color-sidebar-active)",
        text: {
          primary: channels("text-primary"),
          secondary: channels("text-secondary"),
          tertiary: channels("text-tertiary"),
        },
        bg: {
          primary: channels("bg-primary"),
          secondary: channels("bg-secondary"),
          tertiary: channels("bg-tertiary"),
          hover: channels("bg-hover"),
          selected: "var(--color-bg-selected)",
        },
        border: {
          primary: channels("border-primary"),
          secondary: channels("border-secondary"),
        },
        danger: channels("danger"),
        warning: channels("warning"),
        success: channels("success"),
        error: channels("error"),
      },
    },
  },
};
