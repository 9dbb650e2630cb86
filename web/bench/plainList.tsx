/**
 * The plain peer of the list benchmarks: a TanStack Virtual list of fixed-height rows, one line
 * of text each, nothing else.
 */
import { useVirtualizer } from "@tanstack/react-virtual";
import { useRef, type CSSProperties } from "react";

export interface PlainRowsProps<T> {
  rows: readonly T[];
  rowPx: number;
  overscan: number;
  /** The scrolling element's style: the pane decides how it fills it. */
  style: CSSProperties;
  className?: string;
  text: (row: T) => string;
  /** The row's data attributes, by which the driver finds it. */
  attrs: (row: T, index: number) => Record<string, string | number>;
}

export function PlainRows<T>({ rows, rowPx, overscan, style, className, text, attrs }: PlainRowsProps<T>) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({ count: rows.length, getScrollElement: () => scrollRef.current, estimateSize: () => rowPx, overscan });
  const rowStyle: CSSProperties = {
    position: "absolute",
    top: 0,
    left: 0,
    width: "100%",
    height: rowPx,
    lineHeight: `${rowPx}px`,
    whiteSpace: "nowrap",
    overflow: "hidden",
    textOverflow: "ellipsis",
  };
  return (
    <div ref={scrollRef} style={style} className={className}>
      <div style={{ position: "relative", width: "100%", height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const row = rows[item.index];
          if (row === undefined) return null;
          return (
            <div key={item.key} {...attrs(row, item.index)} style={{ ...rowStyle, transform: `translateY(${item.start}px)` }}>
              {text(row)}
            </div>
          );
        })}
      </div>
    </div>
  );
}
