/**
 * A page for the kit's style-sheet tests: the kit's buttons and an open modal under the real
 * sheets, with the appearance switches the settings drive, beside a main-window button that must
 * keep its own look.
 */
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
// The window's own sheet and appearance switches: the kit must live beside them unchanged.
import { showAppearance, type Appearance } from "../testing/mainWindowLook";
import { Button, type ButtonSize, type ButtonVariant } from "./Button";
import { Modal } from "./Modal";

declare global {
  interface Window {
    kitStylesPage: typeof kitStylesPage;
  }
}

const VARIANTS: ButtonVariant[] = ["primary", "secondary", "ghost", "danger"];
const SIZES: ButtonSize[] = ["xs", "sm", "md"];
const NAMED = ["stagger-in", "star-animate", "hover-lift", "press-scale", "glass-panel", "hide-scrollbar"];

const container = document.createElement("div");
document.body.appendChild(container);
const root = createRoot(container);

function Page() {
  return (
    <>
      <div className="kit-root" id="kit">
        {VARIANTS.map((variant) => (
          <Button key={variant} id={`variant-${variant}`} variant={variant}>
            {variant}
          </Button>
        ))}
        {SIZES.map((size) => (
          <Button key={size} id={`size-${size}`} size={size}>
            {size}
          </Button>
        ))}
        <Button id="icon-only" size="md" iconOnly icon={<svg width="16" height="16" />} aria-label="Icon" />
        <div id="tint" className="bg-accent/5 border border-accent/20 shadow-md">
          tint
        </div>
        {NAMED.map((name) => (
          <div key={name} id={name} className={name}>
            {name}
          </div>
        ))}
      </div>
      <div data-ui="v2" id="window">
        <button id="window-button" className="v2-btn">
          Archive
        </button>
        <button id="bare-button">Bare</button>
        <input id="bare-input" />
      </div>
      <Modal isOpen onClose={() => {}} title="Panel" width="w-96">
        <p id="modal-body">Body</p>
      </Modal>
    </>
  );
}

const kitStylesPage = {
  show(): void {
    flushSync(() => root.render(<Page />));
  },
  appearance(a: Appearance): void {
    showAppearance(a);
  },
};

window.kitStylesPage = kitStylesPage;
