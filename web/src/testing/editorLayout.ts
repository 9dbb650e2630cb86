import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";

/**
 * jsdom has no layout: an editor scrolling to its cursor asks ranges for boxes it cannot give.
 * Each test gets empty boxes; afterwards the views are unmounted first, so no animation frame still
 * due reaches a range without them.
 */
export function useRangeBoxes(): void {
  beforeEach(() => {
    const box = { x: 0, y: 0, top: 0, left: 0, right: 0, bottom: 0, width: 0, height: 0, toJSON: () => ({}) };
    Range.prototype.getClientRects = () => Object.assign([box], { item: () => box }) as unknown as DOMRectList;
    Range.prototype.getBoundingClientRect = () => box;
  });
  afterEach(() => {
    cleanup();
    const range: Partial<Range> = Range.prototype;
    delete range.getClientRects;
    delete range.getBoundingClientRect;
  });
}
