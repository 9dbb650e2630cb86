/**
 * PLACEHOLDER for the calendar's push listeners ("calendar_changed", "calendar_deleted" and the
 * catch-up on every reconnect), which arrive with the calendar providers. Until then a calendar
 * changes here only through its own synchronisation.
 */
export function initCalendarSync(): void {}
