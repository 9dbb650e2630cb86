/**
 * PLACEHOLDER for the out-of-office watchdog (switching off a scheduled automatic reply whose end
 * has passed). Until it lands, start and stop do nothing.
 */
export function startOofWatchdog(): void {}

export function stopOofWatchdog(): void {}
