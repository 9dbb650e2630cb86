/**
 * Placeholder: the earlier mail list arrives with the earlier frame and its pages. Until then the
 * mail layout shows this empty, labelled region in the list's place.
 */
export function EmailList({ width }: { width?: number }) {
  return <section className="h-full bg-bg-primary" aria-label="EmailList" data-page="EmailList" style={width ? { width } : undefined} />;
}
