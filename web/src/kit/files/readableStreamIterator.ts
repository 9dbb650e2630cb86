/**
 * Async iteration of `ReadableStream`, which Chromium 102 (the host's web view) lacks and the PDF
 * library uses. Installed only where missing; the same on the page and in the library's worker.
 */
type IterableStream = ReadableStream<unknown> & { [Symbol.asyncIterator]?: unknown; values?: unknown };

function install(): void {
  if (typeof ReadableStream === "undefined") return;
  const proto = ReadableStream.prototype as IterableStream;
  if (typeof proto[Symbol.asyncIterator] === "function") return;
  async function* values(this: ReadableStream<unknown>, options?: { preventCancel?: boolean }) {
    const reader = this.getReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return;
        yield value;
      }
    } finally {
      // Leaving the loop early cancels the stream, as the native iterator does.
      if (!options?.preventCancel) await reader.cancel().catch(() => undefined);
      reader.releaseLock();
    }
  }
  Object.defineProperty(proto, "values", { value: values, writable: true, configurable: true });
  Object.defineProperty(proto, Symbol.asyncIterator, { value: values, writable: true, configurable: true });
}

install();
