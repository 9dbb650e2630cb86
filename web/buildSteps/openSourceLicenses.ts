/**
 * Build step (Vite plugin, runs in Node): the licence list of the About panel, made when the
 * program is built from what it is built of: the web application's packages as the npm lock file
 * pins them (development-only ones left out) and the host's libraries, listed in
 * `licences/host-packages.txt` and described by their Debian copyright files. A host library
 * whose licence cannot be read fails the build, as does the host build for a linked library the
 * list does not name.
 */
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Plugin } from "vite";

export interface LicensePackage {
  name: string;
  version: string;
  license: string;
  repository: string;
}

export interface LicenseGroup {
  license: string;
  count: number;
  packages: LicensePackage[];
}

export interface LicenseTable {
  totals: { all: number };
  groups: LicenseGroup[];
}

const VIRTUAL_ID = "virtual:open-source-licenses";
const RESOLVED_ID = `\0${VIRTUAL_ID}`;

/** Groups by licence, largest group first, then by licence text; packages by name, then version; each name and version once. */
export function groupLicenses(packages: readonly LicensePackage[]): LicenseTable {
  const unique = new Map<string, LicensePackage>();
  for (const p of packages) if (!unique.has(`${p.name}\0${p.version}`)) unique.set(`${p.name}\0${p.version}`, p);
  const byLicense = new Map<string, LicensePackage[]>();
  for (const p of unique.values()) {
    const list = byLicense.get(p.license) ?? [];
    list.push(p);
    byLicense.set(p.license, list);
  }
  const compare = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
  const groups = [...byLicense.entries()]
    .map(([license, list]) => ({
      license,
      count: list.length,
      packages: list.sort((a, b) => a.name.localeCompare(b.name, "en") || compare(a.version, b.version)),
    }))
    .sort((a, b) => b.count - a.count || compare(a.license, b.license));
  return { totals: { all: unique.size }, groups };
}

function repositoryOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (value && typeof value === "object" && typeof (value as { url?: unknown }).url === "string") return (value as { url: string }).url;
  return "";
}

/** The shipped npm packages of a lock file (version 2 or 3). */
export function npmPackages(lockFile: string, modulesRoot: string): LicensePackage[] {
  const lock = JSON.parse(readFileSync(lockFile, "utf8")) as { packages?: Record<string, Record<string, unknown>> };
  const out: LicensePackage[] = [];
  for (const [path, entry] of Object.entries(lock.packages ?? {})) {
    if (path === "" || entry.dev === true || entry.link === true) continue;
    const name = typeof entry.name === "string" ? entry.name : path.slice(path.lastIndexOf("node_modules/") + "node_modules/".length);
    let repository = "";
    const manifest = join(modulesRoot, path, "package.json");
    if (existsSync(manifest)) {
      try {
        repository = repositoryOf((JSON.parse(readFileSync(manifest, "utf8")) as { repository?: unknown }).repository);
      } catch {
        // A manifest we cannot read only costs the link, which is not shown anyway.
      }
    }
    out.push({
      name,
      version: typeof entry.version === "string" ? entry.version : "",
      license: typeof entry.license === "string" && entry.license ? entry.license : "UNKNOWN",
      repository,
    });
  }
  return out;
}

/** The licence of the "Files: *" paragraph of a machine-readable Debian copyright file, or null. */
export function debianLicense(copyright: string): string | null {
  if (!/^Format:\s*https?:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\//m.test(copyright)) return null;
  for (const paragraph of copyright.split(/\n\s*\n/)) {
    if (!/^Files:\s*\*\s*$/m.test(paragraph)) continue;
    const license = /^License:\s*(.+)$/m.exec(paragraph)?.[1]?.trim();
    if (license) return license;
  }
  return null;
}

export interface HostPackageSource {
  /** The text of a package's copyright file, or null when it has none. */
  copyright(pkg: string): string | null;
  version(pkg: string): string;
}

export const debianSystem: HostPackageSource = {
  copyright: (pkg) => {
    const file = `/usr/share/doc/${pkg}/copyright`;
    return existsSync(file) ? readFileSync(file, "utf8") : null;
  },
  version: (pkg) => {
    try {
      return execFileSync("dpkg-query", ["-W", "-f", "${Version}", pkg], { encoding: "utf8" }).trim();
    } catch {
      return "";
    }
  },
};

/** The host's packages of the list file; fails naming every package whose licence is unknown. */
export function hostPackages(listText: string, source: HostPackageSource = debianSystem): LicensePackage[] {
  const out: LicensePackage[] = [];
  const unknown: string[] = [];
  for (const raw of listText.split("\n")) {
    const line = raw.trim();
    if (line === "" || line.startsWith("#")) continue;
    const [pkg = "", ...rest] = line.split(/\s+/);
    const given = rest.join(" ");
    const copyright = source.copyright(pkg);
    const license = given || (copyright === null ? null : debianLicense(copyright));
    if (copyright === null || !license) {
      unknown.push(copyright === null ? `${pkg} (no copyright file)` : `${pkg} (copyright file not machine-readable: write its licence in the list)`);
      continue;
    }
    out.push({ name: pkg, version: source.version(pkg), license, repository: "" });
  }
  if (unknown.length > 0) throw new Error(`host libraries without a licence: ${unknown.join(", ")}`);
  return out;
}

/** The plugin: `import { openSourceLicenses } from "virtual:open-source-licenses"`. */
export function openSourceLicenses(webRoot: string): Plugin {
  return {
    name: "dariv-open-source-licenses",
    resolveId: (id) => (id === VIRTUAL_ID ? RESOLVED_ID : undefined),
    load(id) {
      if (id !== RESOLVED_ID) return undefined;
      const table = groupLicenses([
        ...npmPackages(join(webRoot, "package-lock.json"), webRoot),
        ...hostPackages(readFileSync(join(webRoot, "..", "licences", "host-packages.txt"), "utf8")),
      ]);
      return `export const openSourceLicenses = ${JSON.stringify(table)};`;
    },
  };
}
