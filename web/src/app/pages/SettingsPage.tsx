/**
 * The settings page of the earlier frame: the sidebar's items and the look under "general", the
 * account's labels under "labels". An unknown tab shows "general".
 */
import { useParams } from "@tanstack/react-router";
import { ArrowDown, ArrowUp, Pencil, Plus, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { getSetting, setSetting } from "../../core/settings/settings";
import { joinClasses } from "../../kit/Button";
import { COLOR_THEMES } from "../../kit/colorThemes";
import { LabelEditor } from "../../kit/frame/LabelEditor";
import { editableNavConfig, NAV_ITEMS, type SidebarNavConfigItem } from "../../kit/frame/navItems";
import { useAccountStore } from "../../stores/accountStore";
import { useLabelStore } from "../../stores/labelStore";
import { openSettings } from "../../stores/threadNavigation";
import { useUiStore, type ColorTheme } from "../../stores/uiStore";
import { PageRoot, PageSections } from "./pageRoot";

export const SETTINGS_TABS = [
  { id: "general", title: "General" },
  { id: "labels", title: "Labels" },
] as const;

export const settingsTabOf = (tab: string | undefined) => SETTINGS_TABS.find((t) => t.id === tab)?.id ?? "general";

const SECTION = "text-xs font-semibold uppercase tracking-wide text-text-tertiary mb-2";

function SidebarItemsEditor() {
  const stored = useUiStore((s) => s.sidebarNavConfig);
  const items = editableNavConfig(stored);
  const save = (next: SidebarNavConfigItem[]) => useUiStore.getState().setSidebarNavConfig(next);
  const move = (index: number, by: number) => {
    const next = [...items];
    const [moved] = next.splice(index, 1);
    if (moved) next.splice(index + by, 0, moved);
    save(next);
  };
  return (
    <section data-settings-section="sidebar">
      <h2 className={SECTION}>Sidebar</h2>
      <ul className="rounded-lg border border-border-primary divide-y divide-border-primary">
        {items.map((entry, index) => {
          const item = NAV_ITEMS.find((i) => i.id === entry.id)!;
          const Icon = item.icon;
          const locked = entry.id === "inbox";
          return (
            <li key={entry.id} className="flex items-center gap-2 px-3 py-1.5 text-sm" data-nav-entry={entry.id}>
              <input
                type="checkbox"
                aria-label={`Show ${item.label}`}
                checked={entry.visible}
                disabled={locked}
                onChange={(e) => save(items.map((i) => (i.id === entry.id ? { ...i, visible: e.target.checked } : i)))}
              />
              <Icon size={14} className="text-text-tertiary" />
              <span className="flex-1">{item.label}</span>
              <button type="button" title="Move up" disabled={index === 0} onClick={() => move(index, -1)} className="p-1 rounded disabled:opacity-30 hover:bg-bg-hover">
                <ArrowUp size={12} />
              </button>
              <button
                type="button"
                title="Move down"
                disabled={index === items.length - 1}
                onClick={() => move(index, 1)}
                className="p-1 rounded disabled:opacity-30 hover:bg-bg-hover"
              >
                <ArrowDown size={12} />
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function AccentColors() {
  const current = useUiStore((s) => s.colorTheme);
  return (
    <section data-settings-section="accent">
      <h2 className={SECTION}>Accent color</h2>
      <div className="flex flex-wrap gap-2">
        {COLOR_THEMES.map((theme) => (
          <button
            key={theme.id}
            type="button"
            title={theme.name}
            aria-label={theme.name}
            aria-pressed={theme.id === current}
            onClick={() => useUiStore.getState().setColorTheme(theme.id as ColorTheme)}
            className={joinClasses("w-7 h-7 rounded-full", theme.id === current && "ring-2 ring-offset-2 ring-accent")}
            style={{ backgroundColor: theme.swatch }}
          />
        ))}
      </div>
    </section>
  );
}

function RemoteImagesToggle() {
  const [blocked, setBlocked] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    getSetting("block_remote_images").then(
      (value) => live && setBlocked(value !== "false"),
      (error: unknown) => console.error("Failed to read settings:", error),
    );
    return () => {
      live = false;
    };
  }, []);
  const change = (next: boolean) => {
    const before = blocked;
    setBlocked(next);
    setSetting("block_remote_images", String(next)).catch((error: unknown) => {
      console.error("Failed to save setting:", error);
      setBlocked(before);
    });
  };
  return (
    <section data-settings-section="privacy">
      <h2 className={SECTION}>Privacy</h2>
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" checked={blocked ?? true} disabled={blocked === null} onChange={(e) => change(e.target.checked)} />
        Block remote images
      </label>
    </section>
  );
}

function LabelsTab() {
  const accountId = useAccountStore((s) => s.activeAccountId);
  const labels = useLabelStore((s) => s.labels);
  const [editing, setEditing] = useState<string | null>(null);
  useEffect(() => {
    if (accountId) void useLabelStore.getState().loadLabels(accountId);
  }, [accountId]);
  if (!accountId) return <p className="text-sm text-text-secondary">Add an account to manage its labels.</p>;
  const done = () => setEditing(null);
  return (
    <section data-settings-section="labels" className="flex flex-col gap-2">
      <div className="flex items-center">
        <h2 className={joinClasses(SECTION, "mb-0 flex-1")}>Labels</h2>
        <button type="button" onClick={() => setEditing("new")} className="flex items-center gap-1 text-xs text-accent">
          <Plus size={12} /> New label
        </button>
      </div>
      {editing === "new" && <LabelEditor accountId={accountId} onDone={done} />}
      {labels.length === 0 && editing !== "new" && <p className="text-sm text-text-secondary">No labels yet.</p>}
      <ul className="flex flex-col gap-1">
        {labels.map((label) =>
          editing === label.id ? (
            <li key={label.id}>
              <LabelEditor accountId={accountId} label={label} onDone={done} />
            </li>
          ) : (
            <li key={label.id} className="flex items-center gap-2 px-3 py-1.5 rounded-md hover:bg-bg-hover text-sm" data-label-id={label.id}>
              <span className="w-3 h-3 rounded-full border border-border-primary" style={label.colorBg ? { backgroundColor: label.colorBg } : undefined} />
              <span className="flex-1">{label.name}</span>
              <button type="button" title="Edit label" onClick={() => setEditing(label.id)} className="p-1 rounded hover:bg-bg-secondary">
                <Pencil size={12} />
              </button>
              <button
                type="button"
                title="Delete label"
                onClick={() => void useLabelStore.getState().deleteLabel(accountId, label.id).catch((error: unknown) => console.error("Failed to delete label:", error))}
                className="p-1 rounded hover:bg-bg-secondary"
              >
                <Trash2 size={12} />
              </button>
            </li>
          ),
        )}
      </ul>
    </section>
  );
}

export function SettingsPage() {
  const params: { tab?: string } = useParams({ strict: false });
  const tab = settingsTabOf(params.tab);
  return (
    <PageRoot name="SettingsPage">
      <div className="flex h-full min-h-0">
        <PageSections title="Settings" label="Settings sections" items={SETTINGS_TABS} current={tab} onChoose={openSettings} role="tab" />
        <div className="flex-1 min-w-0 overflow-y-auto p-6 flex flex-col gap-6 max-w-xl" data-settings-tab={tab}>
          {tab === "general" ? (
            <>
              <SidebarItemsEditor />
              <AccentColors />
              <RemoteImagesToggle />
            </>
          ) : (
            <LabelsTab />
          )}
        </div>
      </div>
    </PageRoot>
  );
}
