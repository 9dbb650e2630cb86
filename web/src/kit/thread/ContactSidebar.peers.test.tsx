/**
 * The contact side panel on the migrated schema in `dariv-hostd`: notes saved when the field is
 * left, a second after typing stops, and when the panel goes; colleagues only at a company's
 * domain; an address becoming a contact.
 */
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { addContact, getContactByEmail } from "../../core/data/contacts";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { hostdMissing } from "../../testing/hostdBridge";
import { ContactSidebar } from "./ContactSidebar";

configure({ asyncUtilTimeout: 20_000 });

const ACC = "acc-contact";
const notesOf = async (email: string) => (await getContactByEmail(email))?.notes;

describe.skipIf(hostdMissing())("the contact side panel", () => {
  const peer = useDbPeer(migratedHostd);
  afterEach(() => cleanup());

  it("asks no picture service while remote images are held back (the default)", async () => {
    await addContact("utan.bild@firma.se", "Utan Bild");
    render(<ContactSidebar email="utan.bild@firma.se" name={null} accountId={ACC} onClose={() => undefined} />);
    await screen.findByText("0 emails");
    await screen.findByText("Edit name");
    expect(peer().bridge.calls.filter((c) => c.name.startsWith("plugin:http|"))).toEqual([]);
    expect(document.querySelector("[data-contact-sidebar] img")).toBeNull();
  });

  const openNotes = async (email: string) => {
    const view = render(<ContactSidebar email={email} name="Åsa Berg" accountId={ACC} onClose={() => undefined} />);
    fireEvent.click(await screen.findByText("Notes"));
    return { view, field: screen.getByPlaceholderText("Add a note...") };
  };

  it("saves a note when the field is left, a second after typing stops, and stores an emptied note as none", async () => {
    await addContact("asa@firma.se", "Åsa Berg");
    const { field } = await openNotes("asa@firma.se");
    fireEvent.change(field, { target: { value: "Ringer helst på förmiddagen" } });
    fireEvent.blur(field);
    await waitFor(async () => expect(await notesOf("asa@firma.se")).toBe("Ringer helst på förmiddagen"));

    fireEvent.change(field, { target: { value: "Föredrar mejl" } });
    expect(await notesOf("asa@firma.se")).toBe("Ringer helst på förmiddagen");
    await waitFor(async () => expect(await notesOf("asa@firma.se")).toBe("Föredrar mejl"));

    fireEvent.change(field, { target: { value: "" } });
    fireEvent.blur(field);
    await waitFor(async () => expect(await notesOf("asa@firma.se")).toBeNull());
  });

  it("saves a note still waiting for its second when the panel closes", async () => {
    await addContact("bo@firma.se", "Bo");
    const { view, field } = await openNotes("bo@firma.se");
    fireEvent.change(field, { target: { value: "Skriven strax före stängning" } });
    view.unmount();
    await waitFor(async () => expect(await notesOf("bo@firma.se")).toBe("Skriven strax före stängning"));
  });

  it.each([
    ["a company's domain", "asa@firma.se", ["c1@firma.se", "c2@firma.se", "c3@firma.se", "c4@firma.se", "c5@firma.se"]],
    ["a webmail domain", "asa@gmail.com", []],
  ])("colleagues at %s: at most five others, never the address itself", async (_name, email, expected) => {
    const domain = email.split("@")[1]!;
    await addContact(email, "Åsa");
    for (let i = 1; i <= 6; i += 1) await addContact(`c${i}@${domain}`, `Kollega ${i}`);
    render(<ContactSidebar email={email} name="Åsa" accountId={ACC} onClose={() => undefined} />);
    await screen.findByText("0 emails");
    const shown = () => [...document.querySelectorAll("[data-colleague]")].map((e) => e.getAttribute("data-colleague"));
    if (expected.length > 0) await waitFor(() => expect(shown()).toHaveLength(5));
    expect(shown().every((e) => e !== email && e!.endsWith(`@${domain}`))).toBe(true);
    expect(shown().length).toBe(expected.length);
  });

  it("an unknown address offers Add to Contacts and no notes; added, it offers Edit name and notes", async () => {
    render(<ContactSidebar email="ny@firma.se" name="Ny Person" accountId={ACC} onClose={() => undefined} />);
    fireEvent.click(await screen.findByText("Add to Contacts"));
    expect(await screen.findByText("Added!")).toBeTruthy();
    expect(await screen.findByText("Edit name")).toBeTruthy();
    expect(screen.getByText("Notes")).toBeTruthy();
    expect((await getContactByEmail("ny@firma.se"))?.display_name).toBe("Ny Person");
    fireEvent.click(screen.getByText("Edit name"));
    const input = screen.getByDisplayValue("Ny Person");
    fireEvent.change(input, { target: { value: "   " } });
    await act(async () => {
      fireEvent.keyDown(input, { key: "Enter" });
    });
    await waitFor(async () => expect((await getContactByEmail("ny@firma.se"))?.display_name).toBeNull());
    expect(document.querySelector("[data-contact-name]")!.textContent).toContain("Ny Person");
  });
});
