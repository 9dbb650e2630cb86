import { ArrowLeft, ChevronRight, ExternalLink, Globe, Mail } from "lucide-react";
import { openSourceLicenses, type LicenseGroup } from "virtual:open-source-licenses";
import { useEffect, useState, type ReactNode } from "react";
import { openUrl } from "../../host/opener";
import { useT } from "../../locales";
import { LogoMark } from "../shared/LogoMark";
import { getAppVersion } from "./releaseNotes";

declare global {
  interface ImportMetaEnv {
    /** The maker's website, shown as "Home"; left out when empty. */
    readonly VITE_ABOUT_HOME_URL?: string;
    /** The support address, shown as "Contact"; left out when empty. */
    readonly VITE_ABOUT_CONTACT_EMAIL?: string;
    /** The program's own licence and copyright lines, one a line; left out when empty. */
    readonly VITE_ABOUT_LICENSE_LINES?: string;
  }
}

const setting = (value: string | undefined): string => (value ?? "").trim();

/** How a package is named in the list: its version after it, or the name alone without one. */
export const packageLabel = (p: { name: string; version: string }): string => (p.version ? `${p.name} ${p.version}` : p.name);

const open = (url: string) => void openUrl(url).catch((err: unknown) => console.warn("[about] openUrl failed:", err));

function LinkRow({ icon, label, meta, onOpen }: { icon: ReactNode; label: string; meta: string; onOpen(): void }) {
  return (
    <button type="button" className="v2-about-link" onClick={onOpen}>
      {icon}
      <span className="v2-about-link-label">{label}</span>
      <span className="v2-about-link-meta">{meta}</span>
      <ExternalLink size={14} className="v2-about-link-chevron" aria-hidden />
    </button>
  );
}

/** The About section: mark, version, the way to the release notes, links and licences. */
export function AboutPanel() {
  const t = useT();
  const [view, setView] = useState<"about" | "licenses">("about");
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void getAppVersion().then((v) => live && setVersion(v));
    return () => void (live = false);
  }, []);

  if (view === "licenses") return <OpenSourceLicenses onBack={() => setView("about")} />;

  const home = setting(import.meta.env.VITE_ABOUT_HOME_URL);
  const contact = setting(import.meta.env.VITE_ABOUT_CONTACT_EMAIL);
  const licenseLines = setting(import.meta.env.VITE_ABOUT_LICENSE_LINES)
    .split("\n")
    .map((l) => l.trim())
    .filter(Boolean);
  let homeDomain = home;
  try {
    homeDomain = home ? new URL(home).hostname : "";
  } catch {
    // Shown as written.
  }
  return (
    <div className="v2-about">
      <div className="v2-about-hero">
        <LogoMark height={64} aria-label="Dariv" />
        <div className="v2-about-wordmark">dariv</div>
        {version && <div className="v2-about-version">{t("whatsNew.version", { version })}</div>}
        <button
          type="button"
          className="v2-about-license-link"
          onClick={() => window.dispatchEvent(new Event("dariv-open-whatsnew"))}
        >
          {t("about.whatsNew")}
        </button>
        <p className="v2-about-tagline">{t("about.tagline")}</p>
      </div>
      {(home || contact) && (
        <div className="v2-about-links">
          {home && <LinkRow icon={<Globe size={16} aria-hidden />} label={t("about.home")} meta={homeDomain} onOpen={() => open(home)} />}
          {contact && (
            <LinkRow icon={<Mail size={16} aria-hidden />} label={t("about.contact")} meta={contact} onOpen={() => open(`mailto:${contact}`)} />
          )}
        </div>
      )}
      <div className="v2-about-license">
        <div className="v2-about-license-head">{t("about.licenseNotice")}</div>
        <button type="button" className="v2-about-license-link" onClick={() => setView("licenses")}>
          {t("about.licences")}
          <ChevronRight size={14} aria-hidden style={{ verticalAlign: "-2px" }} />
        </button>
        {licenseLines.map((line) => (
          <div key={line} className="v2-about-copyright">
            {line}
          </div>
        ))}
      </div>
    </div>
  );
}

export interface OpenSourceLicensesProps {
  onBack(): void;
  /** The table shown; the build's own unless given. */
  table?: { totals: { all: number }; groups: LicenseGroup[] };
}

/** Every open-source package the program is built of, grouped by licence. */
export function OpenSourceLicenses({ onBack, table = openSourceLicenses }: OpenSourceLicensesProps) {
  const t = useT();
  return (
    <div style={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0, gap: 8 }}>
      <button type="button" className="v2-btn v2-btn-ghost" onClick={onBack} style={{ alignSelf: "flex-start" }}>
        <ArrowLeft size={14} aria-hidden />
        {t("about.back")}
      </button>
      <h2 style={{ margin: 0, fontSize: 18, fontWeight: 600 }}>{t("about.openSource")}</h2>
      <div style={{ fontSize: 12, color: "var(--v2-text-muted)" }}>{table.totals.all}</div>
      <div style={{ flex: 1, minHeight: 0, overflowY: "auto" }}>
        {table.groups.map((group, i) => (
          <section
            key={group.license}
            data-license={group.license}
            style={{ padding: "10px 0", borderTop: i === 0 ? "none" : "1px solid var(--v2-line)" }}
          >
            <div style={{ display: "flex", justifyContent: "space-between", gap: 8 }}>
              <strong>{group.license}</strong>
              <span style={{ fontSize: 11, color: "var(--v2-text-dim)" }}>{group.count}</span>
            </div>
            <p style={{ margin: "4px 0 0", fontSize: 12, color: "var(--v2-text-muted)", lineHeight: 1.5 }}>
              {group.packages.map(packageLabel).join(" · ")}
            </p>
          </section>
        ))}
      </div>
    </div>
  );
}
