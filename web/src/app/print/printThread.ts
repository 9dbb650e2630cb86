// Placeholder: printing a conversation arrives later. The main window loads this module on
// demand and reports a rejection as a failed print.
export function printThread(_accountId: string, _threadId: string, _locale = "sv"): Promise<boolean> {
  return Promise.reject(new Error("not implemented: printThread"));
}
