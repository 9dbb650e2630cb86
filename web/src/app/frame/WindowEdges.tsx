import type { CSSProperties, MouseEvent } from "react";
import type { ResizeEdge } from "../../host/windows";
import { STACKING } from "./styles/stacking";

// Thin enough not to take clicks from the content beside it, wide enough to find with a pointer.
const BAND = 4;
const CORNER = 8;
// Inside the root's own stacking context: above the header and the full-window layers (zen,
// dialogs' backdrops), so that the window stays resizable whatever is shown.
const LAYER = STACKING.windowEdges;

const EDGES: readonly { edge: ResizeEdge; cursor: string; place: CSSProperties }[] = [
  { edge: "top", cursor: "ns-resize", place: { top: 0, left: CORNER, right: CORNER, height: BAND } },
  { edge: "bottom", cursor: "ns-resize", place: { bottom: 0, left: CORNER, right: CORNER, height: BAND } },
  { edge: "left", cursor: "ew-resize", place: { left: 0, top: CORNER, bottom: CORNER, width: BAND } },
  { edge: "right", cursor: "ew-resize", place: { right: 0, top: CORNER, bottom: CORNER, width: BAND } },
  { edge: "top-left", cursor: "nwse-resize", place: { top: 0, left: 0, width: CORNER, height: CORNER } },
  { edge: "top-right", cursor: "nesw-resize", place: { top: 0, right: 0, width: CORNER, height: CORNER } },
  { edge: "bottom-left", cursor: "nesw-resize", place: { bottom: 0, left: 0, width: CORNER, height: CORNER } },
  { edge: "bottom-right", cursor: "nwse-resize", place: { bottom: 0, right: 0, width: CORNER, height: CORNER } },
];

/** The frameless window's resize handles: a band along each edge and a square at each corner. */
export function WindowEdges({ onResize }: { onResize(edge: ResizeEdge): void }) {
  return (
    <>
      {EDGES.map(({ edge, cursor, place }) => (
        <div
          key={edge}
          data-resize-edge={edge}
          aria-hidden="true"
          style={{ position: "absolute", zIndex: LAYER, cursor, ...place }}
          onMouseDown={(e: MouseEvent) => {
            if (e.button !== 0) return;
            e.preventDefault();
            onResize(edge);
          }}
        />
      ))}
    </>
  );
}
