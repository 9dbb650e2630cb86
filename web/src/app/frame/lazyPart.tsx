import { createElement, lazy, Suspense, useState, type ComponentType, type ReactElement } from "react";

/** A part of the frame that its first paint does not need, loaded on its first use or soon after. */
export interface LazyPart<P> {
  (props: P): ReactElement;
  /** Starts the load without drawing anything. */
  preload(): void;
}

/**
 * The component `load` answers, loaded when it is first drawn (it draws nothing until it is
 * there) or when `preload` asks for it. Once loaded it is drawn at once, as a plain import
 * would be. A failed preload is forgotten, so the first use tries again.
 */
export function lazyPart<P extends object>(load: () => Promise<ComponentType<P>>): LazyPart<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const start = () =>
    (loading ??= load().then(
      (component) => (loaded = component),
      (error: unknown) => {
        loading = null;
        throw error;
      },
    ));
  const Waited = lazy(async () => ({ default: await start() }));
  const Part = (props: P) => {
    // Decided once per mounting: a part first drawn while loading stays under its boundary, so
    // that arriving later does not mount it afresh.
    const [now] = useState(() => loaded);
    return now !== null
      ? createElement(now, props)
      : createElement(Suspense, { fallback: null }, createElement(Waited as ComponentType<P>, props));
  };
  return Object.assign(Part, {
    preload() {
      start().catch(() => undefined);
    },
  });
}
