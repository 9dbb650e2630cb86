/** The small provider marks of the add-account dialog, drawn here so no image file is fetched. */

// A rounded tile with an open ring: an image, as the option lists it, so it keeps its own colours.
const OFFICE_365_SVG =
  "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 32 32'>" +
  "<rect x='3' y='3' width='26' height='26' rx='6' fill='#d83b01'/>" +
  "<path d='M16 8.5a7.5 7.5 0 1 0 0 15a7.5 7.5 0 1 0 0-15zm0 4a3.5 3.5 0 1 1 0 7a3.5 3.5 0 1 1 0-7z' fill='#fff'/>" +
  "</svg>";

export const OFFICE_365_LOGO = `data:image/svg+xml,${encodeURIComponent(OFFICE_365_SVG)}`;

export function Office365Logo({ size, className }: { size: number; className?: string }) {
  return <img src={OFFICE_365_LOGO} width={size} height={size} alt="" className={className} draggable={false} />;
}

// Four quarter arcs in Google's four colours, with the bar that closes the letter.
const ARCS: ReadonlyArray<readonly [string, string]> = [
  ["#ea4335", "M5.6 7.3A8 8 0 0 1 18.3 5.4"],
  ["#fbbc05", "M5.6 16.7A8 8 0 0 1 5.6 7.3"],
  ["#34a853", "M17.7 19A8 8 0 0 1 5.6 16.7"],
  ["#4285f4", "M17.7 19A8 8 0 0 0 20 12H12"],
];

export function GoogleMark({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden fill="none" strokeWidth={3.2}>
      {ARCS.map(([colour, d]) => (
        <path key={colour} d={d} stroke={colour} />
      ))}
    </svg>
  );
}
