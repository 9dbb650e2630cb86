/**
 * The entities that text put into markup comes back with, decoded: the no-break space (as a blank)
 * and the three that escaping writes. `&amp;` goes last, so that text which showed an entity
 * ("&amp;lt;") ends as that entity ("&lt;") and not as the character it names.
 */
export function decodeTextEntities(html: string): string {
  return html.replace(/&nbsp;/g, " ").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");
}
