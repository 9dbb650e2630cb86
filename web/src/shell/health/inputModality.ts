let installed = false;

/** Lets the style sheets show focus rings to keyboard users only. */
export function installInputModality(doc: Document = document): void {
  if (installed) return;
  installed = true;
  const body = doc.body;
  body.classList.add("input-mouse");
  doc.addEventListener(
    "keydown",
    () => {
      body.classList.add("input-keyboard");
      body.classList.remove("input-mouse");
    },
    { capture: true, passive: true },
  );
  doc.addEventListener(
    "pointermove",
    () => {
      body.classList.add("input-mouse");
      body.classList.remove("input-keyboard");
    },
    { capture: true, passive: true },
  );
}
