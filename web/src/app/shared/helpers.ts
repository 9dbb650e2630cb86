/**
 * The main window's shared helpers in one place: locale and list dates, subjects, senders,
 * avatars, folder names and view categories, the thread drag data, and the date helpers of the
 * calendar and notes.
 */
export { capitalizeFirst, currentLocale, formatFullDate, formatListDate, relativeDayName } from "./locale";
export { stripSubjectPrefixes } from "./subjects";
export { accountLabel, isHumanAddress } from "./senders";
export { AVATAR_PALETTE, avatarColor, avatarInitials, type AvatarColor } from "./avatarLook";
export { Avatar, type AvatarProps, type AvatarSize } from "./Avatar";
export {
  categoryForView,
  FOLDER_DISPLAY_NAMES,
  folderDisplayName,
  isSystemLabelId,
  SYSTEM_LABEL_IDS,
  VIEW_CATEGORIES,
} from "./folders";
export { parseThreadDragPayload, THREAD_DRAG_TYPE, writeThreadDragData, type ThreadDragPayload } from "./threadDrag";
export * from "./dates";
