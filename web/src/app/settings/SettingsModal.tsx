import { Check, FileText, Globe, Info, Signature, Sparkles, UserCircle, X, type LucideIcon } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { i18n, LOCALES, useT, type MessageKey } from "../../locales";
import { localeNames, setUiLocale } from "../../locales/uiLocale";
import { useAccountStore } from "../../stores/accountStore";
import { AboutPanel } from "./AboutPanel";
import { OutOfOfficeEditor } from "./OutOfOfficeEditor";
import { SettingsAccounts } from "./SettingsAccounts";
import { SettingsAi } from "./SettingsAi";
import { SettingsTemplates } from "./SettingsTemplates";
import { SignatureManager } from "./SignatureManager";
import "./settingsPanels.css";

export interface SettingsModalProps {
  open: boolean;
  onClose(): void;
  /** The section to show for this opening only; without one the last shown section. */
  initialSection?: string;
}
export type SettingsDialogProps = SettingsModalProps;

export type SettingsSectionId = "accounts" | "signature" | "templates" | "ai" | "language" | "about";

interface SettingsSection {
  id: SettingsSectionId;
  label: MessageKey;
  icon: LucideIcon;
  render(): ReactNode;
}

export const settingsSections: readonly SettingsSection[] = [
  { id: "accounts", label: "L1Yep5", icon: UserCircle, render: () => <SettingsAccounts /> },
  { id: "signature", label: "settings.section.signature", icon: Signature, render: () => <SignatureSettings /> },
  { id: "templates", label: "atZL8n", icon: FileText, render: () => <SettingsTemplates /> },
  { id: "ai", label: "settings.section.ai", icon: Sparkles, render: () => <SettingsAi /> },
  { id: "language", label: "settings.section.language", icon: Globe, render: () => <LanguageSettings /> },
  { id: "about", label: "settings.section.about", icon: Info, render: () => <AboutPanel /> },
];

const ACCOUNTS = settingsSections[0] as SettingsSection;

const isSection = (id: string | undefined): id is SettingsSectionId => settingsSections.some((s) => s.id === id);

// The section last shown outlives the dialog: a plain opening returns to it.
let lastSection: SettingsSectionId = "accounts";

/** Test seam: the dialog as at the program's start. */
export function resetSettingsSectionForTests(): void {
  lastSection = "accounts";
}

/** The in-app settings: sections on the left, one shown at a time. Closed, nothing is rendered. */
export function SettingsModal({ open, onClose, initialSection }: SettingsModalProps) {
  if (!open) return null;
  return <OpenSettings onClose={onClose} initialSection={initialSection} />;
}
export const SettingsDialog = SettingsModal;

function OpenSettings({ onClose, initialSection }: Omit<SettingsModalProps, "open">) {
  const t = useT();
  const [section, setSection] = useState<SettingsSectionId>(() => (isSection(initialSection) ? initialSection : lastSection));
  lastSection = section;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onClose]);

  const current = settingsSections.find((s) => s.id === section) ?? ACCOUNTS;
  return (
    <div className="v2-settings-backdrop" role="dialog" aria-modal="true" aria-labelledby="v2-settings-title">
      <div className="v2-settings-card">
        <div className="v2-settings-header">
          <h2 id="v2-settings-title" className="v2-settings-title">
            {t("settings.title")}
          </h2>
          <button type="button" className="v2-btn v2-btn-ghost v2-btn-close" aria-label={t("settings.close")} title={t("settings.closeTip")} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </div>
        <div className="v2-settings-body">
          <nav className="v2-settings-nav" aria-label={t("settings.sections")}>
            {settingsSections.map((s) => {
              const Icon = s.icon;
              const active = s.id === current.id;
              return (
                <button
                  key={s.id}
                  type="button"
                  className={`v2-settings-nav-item${active ? " is-active" : ""}`}
                  aria-current={active ? "page" : undefined}
                  onClick={() => setSection(s.id)}
                >
                  <Icon size={16} aria-hidden />
                  <span>{t(s.label)}</span>
                </button>
              );
            })}
          </nav>
          <div className="v2-settings-content" key={current.id}>
            {current.render()}
          </div>
        </div>
      </div>
    </div>
  );
}

/** Signatures and automatic replies of one account, chosen with chips when there are several. */
export function SignatureSettings() {
  const t = useT();
  const accounts = useAccountStore((s) => s.accounts);
  const activeId = useAccountStore((s) => s.activeAccountId);
  const [chosenId, setChosenId] = useState<string | null>(activeId);
  const shown = accounts.find((a) => a.id === chosenId) ?? accounts.find((a) => a.id === activeId) ?? accounts[0];

  if (!shown) return <p className="v2-sig-empty">{t("V6S9jH")}</p>;
  return (
    <div className="v2-sig">
      {accounts.length > 1 && (
        <div className="v2-sig-accounts">
          <div className="v2-sig-accounts-label">{t("L1Yep5")}</div>
          <div className="v2-sig-account-chips">
            {accounts.map((a) => {
              const active = a.id === shown.id;
              return (
                <button
                  key={a.id}
                  type="button"
                  className={`v2-sig-account-chip${active ? " is-active" : ""}`}
                  aria-pressed={active}
                  title={a.email}
                  onClick={() => setChosenId(a.id)}
                >
                  {a.displayName && <span className="v2-sig-chip-name">{a.displayName}</span>}
                  <span className="v2-sig-chip-email">{a.email}</span>
                </button>
              );
            })}
          </div>
        </div>
      )}
      <section className="v2-settings-block" style={{ marginTop: accounts.length > 1 ? 20 : 0 }}>
        <div className="v2-settings-section-head">
          <h3>{t("BqFRsP")}</h3>
          <p>{t("pbbhGB")}</p>
        </div>
        <SignatureManager key={shown.id} accountId={shown.id} />
      </section>
      <section className="v2-settings-block" style={{ marginTop: 24 }}>
        <div className="v2-settings-section-head">
          <h3>{t("p4ETxI")}</h3>
          <p>{t("8HB6wV")}</p>
        </div>
        <OutOfOfficeEditor key={shown.id} accountId={shown.id} />
      </section>
    </div>
  );
}
export const SettingsSignature = SignatureSettings;

/** The ten languages, each by its own name; a click switches every text of the window at once. */
export function LanguageSettings() {
  const t = useT();
  const current = i18n.locale;
  return (
    <div className="v2-lang">
      <div className="v2-lang-head">
        <Globe size={18} aria-hidden />
        <h3 className="v2-lang-title">{t("settings.section.language")}</h3>
      </div>
      <p className="v2-lang-intro">{t("settings.language.intro")}</p>
      <div className="v2-lang-group">
        {LOCALES.map((code) => {
          const active = code === current;
          return (
            <button
              key={code}
              type="button"
              lang={code}
              className={`v2-lang-row${active ? " is-active" : ""}`}
              aria-pressed={active}
              onClick={() => setUiLocale(code)}
            >
              <span>{localeNames[code]}</span>
              {active && <Check size={16} className="v2-lang-row-check" aria-hidden />}
            </button>
          );
        })}
      </div>
      <p className="v2-lang-foot">{t("settings.language.foot")}</p>
    </div>
  );
}
