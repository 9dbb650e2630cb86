export type RootKind = "thread-popout" | "compose-popout" | "routed";

/** Which user interface a window shows, from its URL's query. */
export function chooseRoot(search: string): RootKind {
  const params = new URLSearchParams(search);
  if (params.has("thread") && params.has("account")) return "thread-popout";
  if (params.has("compose")) return "compose-popout";
  return "routed";
}
