import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { insertTemplate, updateTemplate } from "../../core/data/templates";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { TEMPLATES_CHANGED_EVENT, useSnippets, useTemplateSnippets } from "./useTemplateSnippets";

const host = useSqliteHost({ migrated: true });
const consoleLines = captureConsole();

const SELECT = "plugin:sql|select";

const template = (accountId: string | null, name: string, shortcut: string | null = null) =>
  insertTemplate({ accountId, name, subject: null, bodyHtml: `<p>${name}</p>`, shortcut });

const triggers = (snippets: { trigger: string }[]) => snippets.map((s) => s.trigger);

/** Holds every template read for `accountId` until the answer is released. */
function holdReadsFor(accountId: string): () => void {
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  host().before(SELECT, async (args) => {
    if (JSON.stringify(args).includes(`"${accountId}"`)) await gate;
  });
  return release;
}

describe("template snippets", () => {
  it("offers the account's and the global templates, and nothing without an account", async () => {
    await template("a1", "Öppet hus");
    await template(null, "Tack", "tack");
    await template("a2", "Other");
    const { result, rerender } = renderHook(({ id }) => useTemplateSnippets(id), { initialProps: { id: "a1" as string | null } });
    await waitFor(() => expect(triggers(result.current)).toEqual([";;oppethus", ";;tack"]));
    expect(result.current[1]).toMatchObject({ label: "Tack", body: "Tack", bodyHtml: "<p>Tack</p>" });
    rerender({ id: null });
    expect(result.current).toEqual([]);
    expect(useSnippets).toBe(useTemplateSnippets);
  });

  it("reloads when the template settings report a change", async () => {
    const id = await template("a1", "Hej");
    const { result } = renderHook(() => useTemplateSnippets("a1"));
    await waitFor(() => expect(triggers(result.current)).toEqual([";;hej"]));
    await template(null, "Avtal", ";;avtal");
    await updateTemplate(id, { shortcut: "hi" });
    act(() => void window.dispatchEvent(new Event(TEMPLATES_CHANGED_EVENT)));
    await waitFor(() => expect(triggers(result.current)).toEqual([";;hi", ";;avtal"]));
  });

  it("keeps the old list until the new account's loads, and drops a load that finished too late", async () => {
    await template("a1", "First");
    await template("a2", "Second");
    const { result, rerender } = renderHook(({ id }) => useTemplateSnippets(id), { initialProps: { id: "a1" } });
    await waitFor(() => expect(triggers(result.current)).toEqual([";;first"]));

    const release = holdReadsFor("a2");
    rerender({ id: "a2" });
    await waitFor(() => expect(host().calls.filter((c) => c.name === SELECT && JSON.stringify(c.args).includes('"a2"'))).toHaveLength(1));
    expect(triggers(result.current)).toEqual([";;first"]);

    // Back to the first account while the second's read is still out: its answer must not land.
    await template("a1", "Third");
    rerender({ id: "a1" });
    await waitFor(() => expect(triggers(result.current)).toEqual([";;first", ";;third"]));
    await act(async () => {
      release();
      await backgroundSettledForTests();
    });
    expect(triggers(result.current)).toEqual([";;first", ";;third"]);
  });

  it("logs a failed load and keeps the previous list", async () => {
    await template("a1", "Hej");
    const { result } = renderHook(() => useTemplateSnippets("a1"));
    await waitFor(() => expect(triggers(result.current)).toEqual([";;hej"]));
    host().failNext(SELECT, "disk I/O error");
    await act(async () => {
      window.dispatchEvent(new Event(TEMPLATES_CHANGED_EVENT));
      await backgroundSettledForTests();
    });
    expect(consoleLines.lines).toContain("[ui-v2] getTemplatesForAccount failed: disk I/O error");
    expect(triggers(result.current)).toEqual([";;hej"]);
  });

  it("stops listening when unmounted", async () => {
    const { result, unmount } = renderHook(() => useTemplateSnippets("a1"));
    await waitFor(() => expect(host().count(SELECT)).toBeGreaterThan(0));
    await backgroundSettledForTests();
    expect(result.current).toEqual([]);
    unmount();
    const reads = host().count(SELECT);
    window.dispatchEvent(new Event(TEMPLATES_CHANGED_EVENT));
    await backgroundSettledForTests();
    expect(host().count(SELECT)).toBe(reads);
  });
});
