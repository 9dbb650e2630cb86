/**
 * The release notes and what is due of them, the About panel and the licence list the build makes.
 */
import fs from "node:fs";
import path from "node:path";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../../host";
import { FakeBridge } from "../../host/fakeBridge";
import { activateCatalogue, CatalogueProvider } from "../../locales";
import { debianLicense, groupLicenses, hostPackages, type LicensePackage } from "../../../buildSteps/openSourceLicenses";
import { AboutPanel, OpenSourceLicenses } from "./AboutPanel";
import {
  compareVersions,
  formatReleaseDate,
  getSeenWhatsNewVersion,
  notesSince,
  releaseNotes,
  setSeenWhatsNewVersion,
  whatsNewDecision,
} from "./releaseNotes";

beforeEach(() => activateCatalogue("en"));

const versions = (notes: { version: string }[]) => notes.map((n) => n.version);

describe("versions", () => {
  it.each([
    ["1.10.0", "1.9.9", 1],
    ["1.9.9", "1.10.0", -1],
    ["1.2", "1.2.0", 0],
    ["1.x.3", "1.0.3", 0],
    ["2", "1.99.99", 1],
    ["1.31.3", "1.31.3", 0],
  ])("%s against %s is %i", (a, b, expected) => expect(compareVersions(a, b)).toBe(expected));

  it.each([
    ["1.30.0", ["1.31.3", "1.31.2", "1.31.1", "1.31.0"]],
    ["1.31.3", []],
    [null, ["1.31.3"]],
  ])("notes since %s: %j", (seen, expected) => expect(versions(notesSince(seen))).toEqual(expected));

  it.each([
    { seen: "1.31.2", current: "1.31.3", show: true, notes: ["1.31.3"] },
    { seen: "1.31.3", current: "1.31.3", show: false, notes: [] },
    { seen: "1.31.2", current: null, show: false, notes: [] },
    { seen: null, current: "1.31.3", show: true, notes: ["1.31.3"] },
    // Seen "newer" than anything (a downgrade): nothing due.
    { seen: "2.0.0", current: "1.31.3", show: false, notes: [] },
  ])("seen $seen, running $current: show $show $notes", ({ seen, current, show, notes }) => {
    const decision = whatsNewDecision(seen, current);
    expect({ show: decision.show, notes: versions(decision.notes) }).toEqual({ show, notes });
  });

  it.each([
    ["en", "2026-08-31", "31 August 2026"],
    ["sv", "2026-08-31", "31 augusti 2026"],
    ["de", "2026-01-05", "5 Januar 2026"],
    ["en", "2026-8", "2026-8"],
    ["en", "2026-00-10", "2026-00-10"],
    ["en", "next year", "next year"],
  ])("in %s, %s reads %s", (locale, date, text) => {
    activateCatalogue(locale);
    expect(formatReleaseDate(date)).toBe(text);
  });

  it("keeps the seen version, and reads storage that refuses as none", () => {
    setSeenWhatsNewVersion("1.31.2");
    expect(getSeenWhatsNewVersion()).toBe("1.31.2");
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(getSeenWhatsNewVersion()).toBeNull();
    expect(() => setSeenWhatsNewVersion("1.31.3")).not.toThrow();
  });
});

describe("the notes table", () => {
  const root = path.resolve(__dirname, "../../../..");
  it("is newest first, its first entry the version written in CMakeLists.txt and web/package.json", () => {
    const cmake = /project\(dariv VERSION (\d+\.\d+\.\d+)/.exec(fs.readFileSync(path.join(root, "CMakeLists.txt"), "utf8"))?.[1];
    const pkg = (JSON.parse(fs.readFileSync(path.join(root, "web/package.json"), "utf8")) as { version: string }).version;
    expect([pkg, releaseNotes[0]?.version]).toEqual([cmake, cmake]);
    for (let i = 1; i < releaseNotes.length; i += 1) {
      expect(compareVersions(releaseNotes[i - 1]!.version, releaseNotes[i]!.version)).toBe(1);
      expect(releaseNotes[i - 1]!.date >= releaseNotes[i]!.date).toBe(true);
    }
    for (const note of releaseNotes) {
      expect(note.date).toMatch(/^\d{4}-\d{2}-\d{2}$/);
      expect(note.highlights.length).toBeGreaterThan(0);
    }
  });
});

describe("the licence list", () => {
  const pkg = (name: string, version: string, license: string): LicensePackage => ({ name, version, license, repository: "" });

  it("groups by licence, largest first then by name; packages by name then version, each once", () => {
    const table = groupLicenses([
      pkg("zeta", "1.0.0", "MIT"),
      pkg("alpha", "2.0.0", "MIT"),
      pkg("alpha", "1.0.0", "MIT"),
      pkg("alpha", "1.0.0", "MIT"),
      pkg("solo", "", "ISC"),
      pkg("boost", "1.81", "BSL-1.0"),
    ]);
    expect(table.totals.all).toBe(5);
    expect(table.groups.map((g) => [g.license, g.count, g.packages.map((p) => `${p.name}@${p.version}`)])).toEqual([
      ["MIT", 3, ["alpha@1.0.0", "alpha@2.0.0", "zeta@1.0.0"]],
      ["BSL-1.0", 1, ["boost@1.81"]],
      ["ISC", 1, ["solo@"]],
    ]);
  });

  const FORMAT = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n";
  it.each([
    ["the Files: * paragraph", `${FORMAT}Upstream-Name: x\n\nFiles: debian/*\nLicense: GPL-2+\n\nFiles: *\nCopyright: 2020 A\nLicense: Expat\n`, "Expat"],
    ["a file that is not machine-readable", "This package was debianized by someone.\nLicense: BSD\n", null],
    ["no Files: * paragraph", `${FORMAT}\nFiles: src/*\nLicense: MIT\n`, null],
  ])("reads %s", (_what, text, license) => expect(debianLicense(text)).toBe(license));

  it("takes a written licence for a package whose copyright is prose, and fails naming each unknown one", () => {
    const source = {
      copyright: (p: string) => (p === "gone" ? null : p === "prose" ? "Debianized long ago." : `${FORMAT}\nFiles: *\nLicense: Zlib\n`),
      version: () => "1.2",
    };
    expect(hostPackages("# comment\nzlib1g\nprose X11\n", source).map((p) => [p.name, p.license, p.version])).toEqual([
      ["zlib1g", "Zlib", "1.2"],
      ["prose", "X11", "1.2"],
    ]);
    expect(() => hostPackages("gone\nprose\nzlib1g\n", source)).toThrow(
      "host libraries without a licence: gone (no copyright file), prose (copyright file not machine-readable: write its licence in the list)",
    );
  });

  it("lists a package without a version by its name alone", () => {
    render(
      <CatalogueProvider>
        <OpenSourceLicenses
          onBack={() => undefined}
          table={groupLicenses([pkg("solo", "", "ISC"), pkg("duo", "2.1.0", "ISC")])}
        />
      </CatalogueProvider>,
    );
    expect(document.querySelector('[data-license="ISC"] p')?.textContent).toBe("duo 2.1.0 · solo");
  });

  it("is made by the build from both halves of the program", async () => {
    const { openSourceLicenses } = await import("virtual:open-source-licenses");
    const names = openSourceLicenses.groups.flatMap((g) => g.packages.map((p) => p.name));
    expect(names).toEqual(expect.arrayContaining(["react", "zustand", "libqt6webenginecore6", "libsqlite3-0"]));
    expect(openSourceLicenses.totals.all).toBe(names.length);
    expect(names).not.toContain("vitest");
  });
});

describe("the About panel", () => {
  function about(version: string | null) {
    const bridge = new FakeBridge().handle("plugin:app|info", () => {
      if (version === null) throw "no version here";
      return { name: "Dariv", version, identifier: "x" };
    });
    setBridgeForTests(bridge);
    render(
      <CatalogueProvider>
        <AboutPanel />
      </CatalogueProvider>,
    );
  }

  // First: the window asks the host once, and keeps a version it was given.
  it("leaves the version line out when the host cannot tell", async () => {
    about(null);
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.queryByText(/^Version /)).toBeNull();
    expect(document.querySelector(".v2-about-wordmark")?.textContent).toBe("dariv");
  });

  it("shows the host's version", async () => {
    about("1.31.3");
    expect(await screen.findByText("Version 1.31.3")).toBeTruthy();
  });

  it("asks the frame for the release notes, and opens the licence list and back", async () => {
    about("1.31.3");
    const asked = vi.fn();
    window.addEventListener("dariv-open-whatsnew", asked);
    fireEvent.click(screen.getByRole("button", { name: "What's new in this version" }));
    window.removeEventListener("dariv-open-whatsnew", asked);
    expect(asked).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: /Open source licences/ }));
    expect(screen.getByRole("heading", { name: "Open source" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /About Dariv/ }));
    await waitFor(() => expect(document.querySelector(".v2-about-wordmark")).not.toBeNull());
  });
});
