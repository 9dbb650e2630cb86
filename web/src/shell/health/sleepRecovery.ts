import { systemClock, type Clock } from "../../core/clock";

const LONG_GAP_MS = 120_000;
const PROBE_TIMEOUT_MS = 3000;
const FALLBACK_MS = 30_000;
const RELOAD_DELAY_MS = 120;
const FAILURE_WINDOW_MS = 5000;
const FAILURE_BURST = 3;

/** Texts by which Chromium and the bundler report a lazily loaded part that could not be fetched. */
export const CHUNK_FAILURE = /NETWORK_IO_SUSPENDED|Failed to fetch dynamically imported|ChunkLoadError|Loading chunk|Loading CSS chunk/i;

export interface SleepRecoveryEnv extends Clock {
  win: Window;
  reload(): void;
  probeOrigin(): Promise<boolean>;
}

/**
 * Asks the page's own origin whether it answers at all; any status counts as an answer. It uses
 * XMLHttpRequest because Qt 6.4's Chromium refuses fetch() on our custom scheme.
 */
export function probeOrigin(win: Window = window): Promise<boolean> {
  return new Promise((resolve) => {
    try {
      const xhr = new XMLHttpRequest();
      xhr.open("HEAD", new URL(`/?__probe=${Date.now()}`, win.location.href).href, true);
      xhr.setRequestHeader("Cache-Control", "no-cache");
      xhr.timeout = PROBE_TIMEOUT_MS;
      xhr.onload = () => resolve(true);
      xhr.onerror = () => resolve(false);
      xhr.ontimeout = () => resolve(false);
      xhr.onabort = () => resolve(false);
      xhr.send();
    } catch {
      resolve(false);
    }
  });
}

const defaultEnv = (): SleepRecoveryEnv => ({
  win: window,
  now: systemClock.now,
  reload: () => window.location.reload(),
  probeOrigin: () => probeOrigin(window),
});

export interface SleepRecovery {
  armReload(reason: string): void;
  reloadPage(reason: string): void;
  readonly armed: boolean;
  readonly reloading: boolean;
}

let current: SleepRecovery | undefined;

/** The page's reload arming, for the display watcher; undefined before installation. */
export function sleepRecovery(): SleepRecovery | undefined {
  return current;
}

/**
 * Reloads a page that has probably lost its state: after a long sleep, or when the application's
 * own scripts and styles stop loading. Each page arms and reloads at most once; the reload waits
 * for the origin to answer, but never longer than 30 s.
 */
export function installSleepRecovery(env: SleepRecoveryEnv = defaultEnv()): SleepRecovery {
  const { win } = env;
  let lastFrame = env.now();
  let networkFailures = 0;
  let armed = false;
  let reloading = false;
  let recentFailures: number[] = [];
  let hiddenAt: number | null = null;

  const reloadPage = (reason: string) => {
    if (reloading) return;
    reloading = true;
    console.warn(`[sleep-recovery] Reloading page: ${reason}`);
    setTimeout(() => {
      try {
        env.reload();
      } catch {
        // Nothing better to do than stay on the page.
      }
    }, RELOAD_DELAY_MS);
  };

  const attempt = (reason: string) => {
    if (reloading || !win.navigator.onLine) return;
    void env.probeOrigin().then((answered) => {
      if (answered) reloadPage(reason);
    });
  };

  const armReload = (reason: string) => {
    if (armed || reloading) return;
    armed = true;
    console.warn(`[sleep-recovery] Reload armed: ${reason} (online=${win.navigator.onLine})`);
    const onOnline = () => attempt(reason);
    win.addEventListener("online", onOnline);
    attempt(reason);
    setTimeout(() => {
      if (!armed || reloading) return;
      win.removeEventListener("online", onOnline);
      reloadPage(`${reason} — fallback after 30s`);
    }, FALLBACK_MS);
  };

  // A frame gap longer than the long gap means the page did not run: the machine slept or the
  // window was hidden long enough for its module state to be suspect.
  const onFrame = () => {
    const t = env.now();
    if (t - lastFrame > LONG_GAP_MS) {
      armReload(`long sleep/background gap (${Math.round((t - lastFrame) / 1000)}s)`);
      return;
    }
    lastFrame = t;
    win.requestAnimationFrame(onFrame);
  };
  win.requestAnimationFrame?.(onFrame);

  const sameOrigin = (url: string | null | undefined): boolean => {
    if (!url) return false;
    try {
      return new URL(url, win.location.href).origin === win.location.origin;
    } catch {
      return false;
    }
  };

  win.addEventListener(
    "error",
    (e: Event) => {
      const target = e.target as Element | null;
      // Script errors arrive with the window as target; load failures with the element.
      if (!target || typeof target.getAttribute !== "function") {
        const message = (e as ErrorEvent).message ?? "";
        if (CHUNK_FAILURE.test(message)) armReload(`script error: ${message.slice(0, 80)}`);
        return;
      }
      const tag = target.tagName;
      if (tag !== "SCRIPT" && tag !== "LINK") return;
      const url = tag === "SCRIPT" ? target.getAttribute("src") : target.getAttribute("href");
      if (!sameOrigin(url)) return;
      const resolved = new URL(url!, win.location.href).href;
      networkFailures += 1;
      const t = env.now();
      recentFailures = [...recentFailures, t].filter((at) => t - at <= FAILURE_WINDOW_MS);
      if (!win.navigator.onLine) armReload(`${tag} failed while offline (${resolved.slice(-60)})`);
      else if (recentFailures.length >= FAILURE_BURST)
        armReload(`burst of ${recentFailures.length} same-origin ${tag} failures in 5s`);
    },
    true,
  );

  win.addEventListener("unhandledrejection", (e: PromiseRejectionEvent) => {
    const reason: unknown = e.reason;
    const text = reason instanceof Error ? reason.message : String(reason);
    if (!CHUNK_FAILURE.test(text)) return;
    networkFailures += 1;
    armReload(`rejected chunk load: ${text.slice(0, 80)}`);
  });

  win.addEventListener("online", () => {
    if (networkFailures > 0) armReload(`online after ${networkFailures} network failures`);
  });

  win.document.addEventListener("visibilitychange", () => {
    if (win.document.visibilityState === "hidden") {
      hiddenAt = env.now();
      return;
    }
    if (hiddenAt === null) return;
    const hiddenFor = env.now() - hiddenAt;
    hiddenAt = null;
    if (hiddenFor > LONG_GAP_MS) armReload(`visibility restored after ${Math.round(hiddenFor / 1000)}s hidden`);
  });

  current = {
    armReload,
    reloadPage,
    get armed() {
      return armed;
    },
    get reloading() {
      return reloading;
    },
  };
  return current;
}
