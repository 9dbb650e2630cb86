import { sleepRecovery } from "./sleepRecovery";

const POLL_MS = 2000;
const RESIZE_DEBOUNCE_MS = 300;
const REPAINT_WAIT_MS = 1500;

interface Snapshot {
  screenW: number;
  screenH: number;
  availW: number;
  availH: number;
  dpr: number;
  innerW: number;
  innerH: number;
}

function snapshot(win: Window): Snapshot {
  return {
    screenW: win.screen.width,
    screenH: win.screen.height,
    availW: win.screen.availWidth,
    availH: win.screen.availHeight,
    dpr: win.devicePixelRatio,
    innerW: win.innerWidth,
    innerH: win.innerHeight,
  };
}

/** The differences between two snapshots, in a fixed order; empty when nothing changed. */
export function describeDisplayChange(a: Snapshot, b: Snapshot): string {
  const parts: string[] = [];
  if (a.screenW !== b.screenW || a.screenH !== b.screenH)
    parts.push(`screen ${a.screenW}x${a.screenH} → ${b.screenW}x${b.screenH}`);
  if (a.availW !== b.availW || a.availH !== b.availH) parts.push(`avail ${a.availW}x${a.availH} → ${b.availW}x${b.availH}`);
  if (a.dpr !== b.dpr) parts.push(`dpr ${a.dpr} → ${b.dpr}`);
  if (a.innerW !== b.innerW || a.innerH !== b.innerH) parts.push(`inner ${a.innerW}x${a.innerH} → ${b.innerW}x${b.innerH}`);
  return parts.join(", ");
}

/**
 * After a display change Chromium sometimes stops compositing the page: a forced layer and
 * layout usually wakes it, and the frame that follows proves it worked.
 */
export function nudgeCompositor(win: Window = window): void {
  const root = win.document.documentElement;
  const previous = root.style.transform;
  root.style.transform = "translateZ(0)";
  void root.offsetHeight;
  win.requestAnimationFrame(() => {
    root.style.transform = previous;
    void root.offsetHeight;
  });
}

export function watchRepaint(reason: string, win: Window = window): void {
  let done = false;
  const timer = setTimeout(() => {
    if (done) return;
    done = true;
    sleepRecovery()?.armReload(`display: display change with no repaint (${reason})`);
  }, REPAINT_WAIT_MS);
  win.requestAnimationFrame(() => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    console.info(`[display-recovery] rAF fired after display change: ${reason}`);
  });
}

export function installDisplayRecovery(win: Window = window): void {
  let last = snapshot(win);
  const check = (source: string) => {
    const next = snapshot(win);
    const differences = describeDisplayChange(last, next);
    if (differences === "") return;
    last = next;
    console.warn(`[display-recovery] Display change detected (${source}): ${differences}`);
    nudgeCompositor(win);
    watchRepaint(differences, win);
  };

  setInterval(() => check("poll"), POLL_MS);

  const media = win.matchMedia?.(`(resolution: ${win.devicePixelRatio}dppx)`);
  if (media) {
    if (typeof media.addEventListener === "function") media.addEventListener("change", () => check("matchMedia"));
    else media.addListener(() => check("matchMedia-legacy"));
  }

  let resizeTimer: ReturnType<typeof setTimeout> | undefined;
  win.addEventListener("resize", () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => check("resize"), RESIZE_DEBOUNCE_MS);
  });

  win.document.addEventListener("visibilitychange", () => {
    if (win.document.visibilityState !== "visible") return;
    nudgeCompositor(win);
    watchRepaint("visibility restored", win);
  });
}
