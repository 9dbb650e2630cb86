/** Reply and forward prefixes of mail subjects, in the languages our users' correspondents write. */

// re/sv/vs/fw/vf/vb/fwd/aw/wg/tr/enc/ant, an optional counter such as "[2]", then a colon. The
// colon is required, so "Resume" and "Svar om offert" are subjects, not prefixes.
const PREFIX_RUN = /^\s*(?:(?:re|sv|vs|fwd|fw|vf|vb|aw|wg|tr|enc|ant)\s*(?:\[\s*\d+\s*\]\s*)?:\s*)+/i;

/** The subject without its run of reply and forward prefixes, trimmed; a missing subject gives "". */
export function stripSubjectPrefixes(subject: string | null | undefined): string {
  if (!subject) return "";
  let current = subject;
  for (;;) {
    const next = current.replace(PREFIX_RUN, "");
    if (next === current) return next.trim();
    current = next;
  }
}
