import { useState, type CSSProperties } from "react";
import { invoke, relaunch } from "../host";

const overlay: CSSProperties = {
  position: "fixed",
  inset: 0,
  zIndex: 99999,
  display: "flex",
  alignItems: "center",
  justifyContent: "center",
  background: "rgba(8, 8, 12, 0.88)",
  backdropFilter: "blur(4px)",
  padding: 24,
};

const card: CSSProperties = {
  maxWidth: 460,
  textAlign: "center",
  lineHeight: 1.55,
  background: "#16161c",
  color: "#ececf0",
  border: "1px solid #2a2a31",
  borderRadius: 14,
  padding: "32px 28px",
  boxShadow: "0 20px 60px rgba(0,0,0,0.5)",
};

const button: CSSProperties = { width: "100%", borderRadius: 9, cursor: "pointer" };

/**
 * Shown instead of the application when the database file is open in a state that hides the
 * accounts. Nothing here touches the database: the data is on disk, and a restart usually
 * reopens it properly.
 */
export function StrandedRecovery() {
  const [busy, setBusy] = useState(false);

  const restart = async (forgetAccounts: boolean) => {
    setBusy(true);
    if (forgetAccounts) {
      // The user says the accounts are gone on purpose: a zero count stops the next start from
      // taking the empty file for a stranded one. Restarting matters more than this write.
      await invoke("db_set_account_sentinel", { count: 0 }).catch(() => undefined);
    }
    try {
      await relaunch();
    } catch (e) {
      console.error("[StrandedRecovery] relaunch failed:", e);
      setBusy(false);
    }
  };

  return (
    <div style={overlay} role="alertdialog" aria-labelledby="stranded-title">
      <div style={card}>
        <div style={{ fontSize: 38 }} aria-hidden="true">
          🛟
        </div>
        <h1 id="stranded-title" style={{ fontSize: 20, fontWeight: 600 }}>
          Din data verkar oåtkomlig just nu
        </h1>
        <p style={{ fontSize: 14, color: "#a9a9b2" }}>
          Dariv öppnade databasen i ett läge där dina konton inte syns. Din data är inte borta, den ligger kvar på
          datorn. En omstart brukar lösa det.
        </p>
        <p style={{ fontSize: 12.5, color: "#a9a9b2" }}>Ingenting skrivs över så länge den här skärmen visas.</p>
        <button
          type="button"
          disabled={busy}
          onClick={() => void restart(false)}
          style={{
            ...button,
            background: "#4f46e5",
            color: "#fff",
            border: "none",
            fontSize: 14,
            fontWeight: 600,
            padding: "10px 0",
            opacity: busy ? 0.6 : 1,
          }}
        >
          {busy ? "Startar om..." : "Starta om Dariv"}
        </button>
        <button
          type="button"
          disabled={busy}
          onClick={() => void restart(true)}
          style={{
            ...button,
            marginTop: 10,
            background: "transparent",
            border: "1px solid #2a2a31",
            color: "#a9a9b2",
            fontSize: 12.5,
            padding: "8px 0",
          }}
        >
          Jag har inga konton längre, fortsätt ändå
        </button>
      </div>
    </div>
  );
}
