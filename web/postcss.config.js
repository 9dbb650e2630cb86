import { fileURLToPath } from "node:url";
import { scopeToKit } from "./tailwind.config.js";

// Only the view kit's sheet holds Tailwind directives. Tailwind is loaded on the first build that
// meets that sheet and runs on it alone: the main window's sheets pass through untouched, and
// builds without the kit pay nothing for it. Vite lowers the result for Chromium 102 afterwards.
const KIT_SHEET = fileURLToPath(new URL("./src/kit/kit.css", import.meta.url));

let tailwind;

const kitTailwind = {
  postcssPlugin: "kit-tailwindcss",
  async Once(root, { result }) {
    if (root.source?.input.file !== KIT_SHEET) return;
    tailwind ??= (await import("tailwindcss")).default();
    for (const run of tailwind.plugins) await run(root, result);
    // Tailwind also starts every element of the document with its own custom properties (for
    // transforms, rings, shadows, filters); only the kit's utilities read them.
    root.walkRules((rule) => {
      const everyElement = rule.selectors.every((s) => s === "*" || s.startsWith("::"));
      const onlyDefaults = rule.nodes.every((n) => n.type === "decl" && n.prop.startsWith("--tw-"));
      if (everyElement && onlyDefaults) scopeToKit(rule);
    });
  },
};

export default {
  plugins: [kitTailwind],
};
