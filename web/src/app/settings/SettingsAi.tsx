import { AlertCircle, Check, Info, KeyRound, Loader2, Lock, Sparkles } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { getSecureSetting, getSetting, setSetting } from "../../core/settings/settings";
import { openUrl } from "../../host/opener";
import { useT, type MessageKey } from "../../locales";
import type { AiKeyProviderName, AiProvider } from "../../services/ai/aiTypes";
import { isEmbeddingEnabled } from "../../services/ai/messageEmbeddings";
import { apiKeySettingKeys } from "../../services/ai/modelTables";
import {
  cancelOllamaInstall,
  checkOllamaInstalled,
  getOllamaInstallState,
  resetOllamaInstall,
  startOllamaInstall,
  subscribeOllamaInstall,
  type OllamaInstallState,
} from "../../services/ai/ollamaInstall";
import { logKeyFailure, storeProviderKey, testProviderKeyConnection } from "../../services/ai/providerKeys";
import { clearProviderClients, createClient } from "../../services/ai/registry";
import { ClassificationMaintenance } from "./ClassificationMaintenance";
import { OllamaStatusLine } from "./OllamaStatusLine";
import "./aiSettings.css";

export interface AdvancedAiProvider {
  id: AiKeyProviderName;
  name: string;
  tagline: MessageKey;
  /** The provider's own page where keys are made. */
  keyUrl: string;
  keySetting: string;
  /** How a key of this provider usually begins, for the field's placeholder. */
  keyHint: string;
  createClient: (apiKey: string, model: string) => AiProvider;
}

const factory = (id: AiKeyProviderName) => (apiKey: string, model: string) => createClient(id, apiKey, model);

/** The providers that take the user's own key, in display order. */
export const advancedAiProviders: readonly AdvancedAiProvider[] = [
  { id: "claude", name: "Claude", tagline: "EpBe7b", keyUrl: "https://console.anthropic.com/settings/keys", keySetting: apiKeySettingKeys.claude, keyHint: "sk-ant-…", createClient: factory("claude") },
  { id: "openai", name: "OpenAI", tagline: "geKSGq", keyUrl: "https://platform.openai.com/api-keys", keySetting: apiKeySettingKeys.openai, keyHint: "sk-…", createClient: factory("openai") },
  { id: "gemini", name: "Gemini", tagline: "7xboHQ", keyUrl: "https://aistudio.google.com/app/apikey", keySetting: apiKeySettingKeys.gemini, keyHint: "AIza…", createClient: factory("gemini") },
  { id: "copilot", name: "Copilot", tagline: "gArzXP", keyUrl: "https://github.com/settings/copilot", keySetting: apiKeySettingKeys.copilot, keyHint: "ghp_…", createClient: factory("copilot") },
];
export const AI_KEY_PROVIDERS = advancedAiProviders;

type Selection = "none" | AiKeyProviderName;
type TestState = "idle" | "testing" | "ok" | "error";
interface KeyTest {
  state: TestState;
  message: string;
}

const PROVIDER_IDS = advancedAiProviders.map((p) => p.id);
const isKeyProvider = (v: string | null): v is AiKeyProviderName => PROVIDER_IDS.includes(v as AiKeyProviderName);
const installBusy = (s: OllamaInstallState) => s.kind === "probing" || s.kind === "downloading";
const idleTests = (): Record<AiKeyProviderName, KeyTest> =>
  Object.fromEntries(PROVIDER_IDS.map((id) => [id, { state: "idle", message: "" }])) as Record<AiKeyProviderName, KeyTest>;
const emptyKeys = (): Record<AiKeyProviderName, string> => Object.fromEntries(PROVIDER_IDS.map((id) => [id, ""])) as Record<AiKeyProviderName, string>;

/** Another choice ends a local-model install under way, so a late download never takes over. */
function stopInstall(): void {
  if (installBusy(getOllamaInstallState())) cancelOllamaInstall();
}

/**
 * Writes a choice's settings one after the other, then drops the held clients so the next AI call
 * follows it. A failure is only logged: the cards keep what the user set.
 */
async function writeChoice(action: string, writes: ReadonlyArray<readonly [string, string]>): Promise<void> {
  try {
    for (const [key, value] of writes) await setSetting(key, value);
    clearProviderClients();
  } catch (e) {
    console.warn(`[SettingsAi] ${action} failed:`, e);
  }
}

/** What the stored settings say the section shows. */
export function hydrateAiChoice(enabled: string | null, provider: string | null): { builtin: boolean; ollama: boolean; selected: Selection } {
  const on = enabled !== "false";
  return {
    builtin: on && (provider === null || provider === "" || provider === "builtin"),
    ollama: on && provider === "ollama",
    selected: on && isKeyProvider(provider) ? provider : "none",
  };
}

export interface AiCardProps {
  title: string;
  description: string;
  on: boolean;
  onToggle?: () => void;
  locked?: boolean;
  lockedReason?: string;
  status?: ReactNode;
}

/** One AI feature: a click anywhere on the card toggles it. */
export function AiCard({ title, description, on, onToggle, locked = false, lockedReason, status }: AiCardProps) {
  return (
    <label className={`v2-ai-card${on ? " is-on" : ""}${locked ? " is-locked" : ""}`}>
      <input type="checkbox" checked={on} disabled={locked || !onToggle} aria-label={title} onChange={() => onToggle?.()} />
      <div className="v2-ai-card-body">
        <div className="v2-ai-card-title">
          {title}
          {locked && (
            <span className="v2-ai-card-lock" title={lockedReason}>
              <Lock size={12} aria-hidden />
            </span>
          )}
        </div>
        <div className="v2-ai-card-desc">{description}</div>
        {status !== undefined && <div className="v2-ai-card-status">{status}</div>}
      </div>
    </label>
  );
}
export const AiFeatureCard = AiCard;

export interface AiProviderRowProps {
  name: string;
  tagline: string;
  selected: boolean;
  onSelect: () => void;
  radioId: string;
  expanded: boolean;
  apiKey?: string;
  keyHint?: string;
  onApiKeyChange?: (text: string) => void;
  onApiKeyBlur?: (text: string) => void;
  onTest?: () => void;
  testState?: TestState;
  testMessage?: string;
  keyUrl?: string;
  disabled?: boolean;
}

export function AiProviderRow(props: AiProviderRowProps) {
  const t = useT();
  const { name, tagline, selected, onSelect, radioId, expanded, apiKey = "", testState = "idle", testMessage = "", keyUrl, disabled = false } = props;
  const openKeyPage = (e: MouseEvent) => {
    e.preventDefault();
    if (keyUrl) void openUrl(keyUrl).catch((err: unknown) => console.warn("[SettingsAi] openUrl failed:", err));
  };
  return (
    <div className={`v2-ai-provider-row${selected ? " is-selected" : ""}`}>
      <label className="v2-ai-provider-head" htmlFor={radioId}>
        <input type="radio" name="ai-advanced-provider" id={radioId} checked={selected} disabled={disabled} onChange={onSelect} />
        <span className="v2-ai-provider-name">
          <strong>{name}</strong> <span className="v2-ai-provider-tagline">{tagline}</span>
        </span>
      </label>
      {expanded && props.onApiKeyChange && (
        <div className="v2-ai-provider-key">
          <div className="v2-ai-key-line">
            <input
              type="password"
              className="v2-input v2-ai-key-input"
              aria-label={t("lle908", { name })}
              spellCheck={false}
              autoComplete="off"
              placeholder={props.keyHint}
              value={apiKey}
              onChange={(e) => props.onApiKeyChange?.(e.target.value)}
              onBlur={(e) => props.onApiKeyBlur?.(e.target.value)}
            />
            <button type="button" className="v2-btn v2-btn-outline" disabled={apiKey.trim() === "" || testState === "testing"} onClick={props.onTest}>
              {testState === "testing" ? (
                <>
                  <Loader2 size={13} className="v2-spin" aria-hidden /> {t("mtCF9g")}
                </>
              ) : (
                t("oG1u9B")
              )}
            </button>
            {keyUrl && (
              <a className="v2-ai-key-link" href={keyUrl} target="_blank" rel="noopener noreferrer" onClick={openKeyPage}>
                {t("DSNZzY")}
              </a>
            )}
          </div>
          {(testState === "ok" || testState === "error") && (
            <div className={`v2-ai-test-result ${testState === "ok" ? "is-ok" : "is-error"}`} role="status">
              {testState === "ok" ? <Check size={13} aria-hidden /> : <AlertCircle size={13} aria-hidden />} {testMessage}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

/** The settings dialog's AI section: which model serves the AI features, the user's own keys, and maintenance. */
export function SettingsAi() {
  const t = useT();
  const [builtin, setBuiltin] = useState(true);
  const [ollama, setOllama] = useState(false);
  const [install, setInstall] = useState<OllamaInstallState>({ kind: "idle" });
  const [selected, setSelected] = useState<Selection>("none");
  const [keys, setKeys] = useState(emptyKeys);
  const [tests, setTests] = useState(idleTests);
  const [loaded, setLoaded] = useState(false);
  // Per field, the text it last passed on when it lost focus: leaving it again unchanged saves nothing.
  const lastBlurred = useRef<Partial<Record<AiKeyProviderName, string>>>({});
  const builtinRef = useRef(builtin);
  const ollamaRef = useRef(ollama);
  builtinRef.current = builtin;
  ollamaRef.current = ollama;

  useEffect(() => {
    const off = subscribeOllamaInstall((state) => {
      setInstall(state);
      if (installBusy(state)) {
        setOllama(true);
        setBuiltin(false);
      }
    });
    let alive = true;
    (async () => {
      try {
        const [enabled, provider, model, ...stored] = await Promise.all([
          getSetting("ai_enabled"),
          getSetting("ai_provider"),
          getSetting("ollama_model"),
          ...advancedAiProviders.map((p) => getSecureSetting(p.keySetting)),
        ]);
        if (!alive) return;
        if (model) void checkOllamaInstalled(model);
        const choice = hydrateAiChoice(enabled, provider);
        // A running install keeps its card on, whatever the stored choice says.
        const busy = installBusy(getOllamaInstallState());
        setBuiltin(choice.builtin && !busy);
        setOllama(choice.ollama || busy);
        setSelected(choice.selected);
        setKeys(Object.fromEntries(advancedAiProviders.map((p, i) => [p.id, stored[i] ?? ""])) as Record<AiKeyProviderName, string>);
      } catch (e) {
        console.warn("[SettingsAi] failed to hydrate:", e);
      } finally {
        if (alive) setLoaded(true);
      }
    })();
    return () => {
      alive = false;
      off();
    };
  }, []);

  const selectProvider = useCallback((id: Selection) => {
    setSelected(id);
    stopInstall();
    setBuiltin(id === "none");
    setOllama(false);
    return writeChoice("selectProvider", [
      ["ai_provider", id === "none" ? "builtin" : id],
      ["ai_enabled", "true"],
    ]);
  }, []);

  const toggleBuiltin = useCallback(() => {
    const next = !builtinRef.current;
    setBuiltin(next);
    if (!next) return writeChoice("toggleBuiltin", [["ai_enabled", "false"]]);
    setOllama(false);
    stopInstall();
    setSelected("none");
    return writeChoice("toggleBuiltin", [
      ["ai_provider", "builtin"],
      ["ai_enabled", "true"],
    ]);
  }, []);

  const toggleOllama = useCallback(() => {
    const next = !ollamaRef.current;
    setOllama(next);
    if (next) {
      setBuiltin(false);
      setSelected("none");
      void startOllamaInstall();
      return Promise.resolve();
    }
    if (installBusy(getOllamaInstallState())) cancelOllamaInstall();
    else resetOllamaInstall();
    return writeChoice("toggleOllama", [["ai_enabled", "false"]]);
  }, []);

  const editKey = (id: AiKeyProviderName, text: string) => {
    setKeys((k) => ({ ...k, [id]: text }));
    setTests((all) => (all[id].state === "idle" ? all : { ...all, [id]: { state: "idle", message: "" } }));
  };

  const saveProviderKey = useCallback(async (id: AiKeyProviderName, text: string) => {
    if (text === "" || text === lastBlurred.current[id]) return;
    lastBlurred.current[id] = text;
    try {
      await storeProviderKey(id, text);
    } catch (e) {
      logKeyFailure(`[SettingsAi] failed to save ${id} key:`, e);
    }
  }, []);

  const testProviderKey = useCallback(
    async (id: AiKeyProviderName) => {
      const key = keys[id].trim();
      if (key === "") return;
      try {
        await storeProviderKey(id, key);
      } catch (e) {
        logKeyFailure("[SettingsAi] save-before-test failed:", e);
      }
      setTests((all) => ({ ...all, [id]: { state: "testing", message: "" } }));
      const outcome = await testProviderKeyConnection(id, key);
      const result: KeyTest =
        outcome.kind === "ok"
          ? { state: "ok", message: t("CACyBI") }
          : outcome.kind === "rejected"
            ? { state: "error", message: t("vYXq_H") }
            : { state: "error", message: outcome.message || t("yuCt53") };
      setTests((all) => ({ ...all, [id]: result }));
    },
    [keys, t],
  );

  const e5 = isEmbeddingEnabled();
  return (
    <div className="v2-settings-ai">
      <div className="v2-settings-section-head">
        <h3>{t("settings.section.ai")}</h3>
        <p>{t("panRfM")}</p>
      </div>
      <section className="v2-ai-tier">
        <div className="v2-ai-tier-head">
          <Sparkles size={14} aria-hidden /> {t("TJBHlP")} <span className="v2-ai-tier-pill">{t("ai.pill.included")}</span>
        </div>
        <AiCard
          title={t("Z5zytc")}
          description={t("fjisBr")}
          on={e5}
          locked
          lockedReason={t("D4R0mD")}
          status={
            e5 ? (
              <>
                <Check size={13} aria-hidden /> {t("pAbtrZ")}
              </>
            ) : (
              <>
                <Info size={13} aria-hidden /> {t("ai.e5.unavailable")}
              </>
            )
          }
        />
        <AiCard
          title={t("Gt9Ory")}
          description={t("c5-5R-")}
          on={builtin}
          onToggle={() => void toggleBuiltin()}
          status={
            builtin ? (
              <>
                <Check size={13} aria-hidden /> {t("ktudsW")}
              </>
            ) : (
              <>
                <Sparkles size={13} aria-hidden /> {t("vI2Jy3")}
              </>
            )
          }
        />
        <AiCard title={t("56oivk")} description={t("AaQLHU")} on={ollama} onToggle={() => void toggleOllama()} status={<OllamaStatusLine state={install} />} />
      </section>
      <section className="v2-ai-tier">
        <div className="v2-ai-tier-head">
          <KeyRound size={14} aria-hidden /> {t("bj7T3t")} <span className="v2-ai-tier-pill v2-ai-tier-pill-pro">{t("ai.pill.byok")}</span>
        </div>
        <p className="v2-ai-tier-desc">{t("Z59KVV")}</p>
        <div className="v2-ai-provider-list">
          <AiProviderRow
            name={t("nNCXEt")}
            tagline={t("0nVk5_")}
            selected={selected === "none"}
            onSelect={() => void selectProvider("none")}
            radioId="ai-prov-none"
            expanded={false}
          />
          {advancedAiProviders.map((p) => (
            <AiProviderRow
              key={p.id}
              name={p.name}
              tagline={t(p.tagline)}
              selected={selected === p.id}
              onSelect={() => void selectProvider(p.id)}
              radioId={`ai-prov-${p.id}`}
              expanded={selected === p.id}
              apiKey={keys[p.id]}
              keyHint={p.keyHint}
              onApiKeyChange={(text) => editKey(p.id, text)}
              onApiKeyBlur={(text) => void saveProviderKey(p.id, text)}
              onTest={() => void testProviderKey(p.id)}
              testState={tests[p.id].state}
              testMessage={tests[p.id].message}
              keyUrl={p.keyUrl}
              disabled={!loaded}
            />
          ))}
        </div>
      </section>
      <ClassificationMaintenance />
    </div>
  );
}
