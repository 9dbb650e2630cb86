import type { FrameState } from "./frameState";

export type CoverageInput = Pick<
  FrameState,
  | "section"
  | "zenOpen"
  | "composeWindows"
  | "replyModal"
  | "settingsOpen"
  | "moveTarget"
  | "snoozeTarget"
  | "addViewOpen"
  | "shortcutsHelpOpen"
  | "debugPanelOpen"
  | "whatsNew"
  | "addAccountOpen"
  | "meetingSeed"
> & {
  /** The cloud sign-in screen covers the window (it is not the frame's own state). */
  signInShown?: boolean;
};

/**
 * Whether a dialog covers the window, and so whether the mail keys may act: a key meant for the
 * list must not reach it from under a dialog. A minimised compose window is only a tab and covers
 * nothing; the reply window counts even when minimised.
 */
export function dialogCoverage(s: CoverageInput): { modalOpen: boolean; mailKeysActive: boolean } {
  const modalOpen =
    s.composeWindows.some((w) => !w.minimized) ||
    s.replyModal !== null ||
    s.settingsOpen ||
    s.moveTarget !== null ||
    s.snoozeTarget !== null ||
    s.addViewOpen ||
    s.shortcutsHelpOpen ||
    s.debugPanelOpen ||
    s.whatsNew !== null ||
    // A letter typed on the setup's or the sign-in's buttons would act on the thread underneath.
    s.addAccountOpen ||
    // The meeting editor over the mail section: e pressed on one of its buttons would archive.
    s.meetingSeed !== null ||
    s.signInShown === true;
  return { modalOpen, mailKeysActive: s.section === "mail" && !s.zenOpen && !modalOpen };
}
