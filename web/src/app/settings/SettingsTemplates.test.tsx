/**
 * The Templates section on a real (migrated) database: what a save stores, which account a
 * template keeps, the form around a delete, and the composers' lists following at once.
 */
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getDb } from "../../core/db/database";
import { insertTemplate, type DbTemplate } from "../../core/data/templates";
import { CatalogueProvider } from "../../locales";
import { useAccountStore } from "../../stores/accountStore";
import { useSqliteHost } from "../../testing/harness";
import { useTemplateSnippets } from "../compose/useTemplateSnippets";
import { askLinkTarget, SettingsTemplates } from "./SettingsTemplates";
import { htmlExcerpt, isTemplateLink, shortcutToStore } from "./templateExcerpt";

useSqliteHost({ migrated: true });

beforeEach(async () => {
  await (await getDb()).execute(
    "INSERT INTO accounts (id, email, provider, created_at, updated_at) VALUES ('a', 'a@x.se', 'imap', 1, 1), ('b', 'b@x.se', 'imap', 2, 2)",
  );
  useAccountStore.setState({
    accounts: [{ id: "a", email: "a@x.se", displayName: null, avatarUrl: null, isActive: true, provider: "imap" }],
    activeAccountId: "a",
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  useAccountStore.setState({ accounts: [], activeAccountId: null });
});

const show = () =>
  render(
    <CatalogueProvider>
      <SettingsTemplates />
    </CatalogueProvider>,
  );

const stored = async (): Promise<DbTemplate[]> => (await getDb()).select<DbTemplate>("SELECT * FROM templates ORDER BY created_at, name");
const field = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const saveButton = () => screen.getByRole("button", { name: /Create template|Save changes/ }) as HTMLButtonElement;

describe("the template excerpt", () => {
  it.each([
    ["", 110, ""],
    ["<p>a</p><p>b</p>", 110, "a b"],
    ["one&nbsp;two<BR/>three<br >four", 110, "one two three four"],
    ["<p>&amp;lt; is &lt; &amp; &gt;</p>", 110, "&lt; is < & >"],
    [`<p>${"x".repeat(200)}</p>`, 110, `${"x".repeat(110)}…`],
    [`<p>${"x".repeat(110)}</p>`, 110, "x".repeat(110)],
  ])("of %j is %j", (html, limit, text) => expect(htmlExcerpt(html, limit)).toBe(text));
});

describe("what a save stores", () => {
  it.each([
    [";;thanks", "thanks"],
    ["thanks", "thanks"],
    ["  ;;thanks ", "thanks"],
    [";;", null],
    ["   ", null],
    [";;;;x", ";;x"],
  ])("the shortcut %j as %j", (typed, kept) => expect(shortcutToStore(typed)).toBe(kept));

  it.each([
    ["https://example.org", true],
    ["http://example.org", true],
    ["mailto:a@example.org", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["example.org", false],
  ])("the link %j is taken: %s", (url, ok) => expect(isTemplateLink(url)).toBe(ok));

  it("asks for a link again until it is a web or mail address; an empty answer changes nothing", () => {
    const answers = ["javascript:alert(1)", "https://example.org"];
    const asked: Array<[string, string]> = [];
    expect(askLinkTarget((q, i) => (asked.push([q, i]), answers.shift() ?? null))).toBe("https://example.org");
    expect(asked).toEqual([
      ["Link URL:", "https://"],
      ["Link URL:", "javascript:alert(1)"],
    ]);
    expect(askLinkTarget(() => "")).toBeNull();
    expect(askLinkTarget(() => null)).toBeNull();
  });

  it("creates a global template with the typed fields, a blank subject as none, and the composers follow at once", async () => {
    const composer = renderHook(() => useTemplateSnippets("a"));
    show();
    await screen.findByText("No templates yet");
    fireEvent.click(screen.getByRole("button", { name: "New template" }));
    expect(saveButton().disabled).toBe(true);
    fireEvent.change(field("Thanks for your feedback"), { target: { value: "   " } });
    expect(saveButton().disabled).toBe(true);
    fireEvent.change(field("Thanks for your feedback"), { target: { value: "  Thanks " } });
    fireEvent.change(field("thanks"), { target: { value: ";;thanks" } });
    // The field holds the word alone as soon as it is typed.
    expect(field("thanks").value).toBe("thanks");
    expect(saveButton().textContent).toContain("Create template");
    fireEvent.click(saveButton());
    await screen.findByText("Global");
    const [row] = await stored();
    expect(row).toMatchObject({ account_id: null, name: "Thanks", subject: null, shortcut: "thanks", body_html: "<p></p>" });
    expect(screen.getByText(";;thanks")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Create template" })).toBeNull();
    await waitFor(() => expect(composer.result.current.map((s) => s.trigger ?? s)).toHaveLength(1));
    composer.unmount();
  });

  it("an edited account template keeps its account, and deleting the one in the form closes the form", async () => {
    await insertTemplate({ accountId: "a", name: "Own", subject: "Hello", bodyHtml: "<p>Body</p>", shortcut: null });
    await insertTemplate({ accountId: "b", name: "Other account's", subject: null, bodyHtml: "<p>x</p>", shortcut: null });
    show();
    await screen.findByText("Own");
    expect(screen.queryByText("Other account's")).toBeNull();
    expect(screen.queryByText("Global")).toBeNull();
    expect(screen.getByText("Subject: Hello")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    expect(saveButton().textContent).toContain("Save changes");
    fireEvent.change(field("Thanks for your feedback"), { target: { value: "Own, renamed" } });
    fireEvent.change(screen.getByDisplayValue("Hello"), { target: { value: " " } });
    fireEvent.click(saveButton());
    await screen.findByText("Own, renamed");
    expect((await stored()).find((t) => t.name === "Own, renamed")).toMatchObject({ account_id: "a", subject: null, body_html: "<p>Body</p>" });

    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    expect(document.querySelector(".v2-template-card.is-editing")).not.toBeNull();
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(confirm).toHaveBeenLastCalledWith('Delete the template "Own, renamed"?');
    expect(screen.getByRole("button", { name: "Save changes" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await screen.findByText("No templates yet");
    expect(screen.queryByRole("button", { name: "Save changes" })).toBeNull();
    expect((await stored()).map((t) => t.name)).toEqual(["Other account's"]);
  });

  it("without an active account reads nothing and offers no new template", async () => {
    act(() => useAccountStore.setState({ activeAccountId: null }));
    show();
    expect((screen.getByRole("button", { name: "New template" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("No templates yet")).toBeTruthy();
  });

  it("a failed save is shown in an alert and the form keeps its contents", async () => {
    show();
    await screen.findByText("No templates yet");
    fireEvent.click(screen.getByRole("button", { name: "New template" }));
    fireEvent.change(field("Thanks for your feedback"), { target: { value: "Kept" } });
    // The database itself refuses the write.
    await (await getDb()).execute("CREATE TRIGGER refuse BEFORE INSERT ON templates BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    const alert = vi.spyOn(window, "alert").mockImplementation(() => undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    fireEvent.click(saveButton());
    await waitFor(() => expect(alert).toHaveBeenCalledTimes(1));
    expect(alert.mock.calls[0]?.[0]).toMatch(/^Couldn't save the template: .*disk full/);
    expect(field("Thanks for your feedback").value).toBe("Kept");
    expect(saveButton().disabled).toBe(false);
  });
});
