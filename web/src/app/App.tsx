import { useEffect, useRef, useState } from "react";
import { invoke } from "../host";
import "./App.css";

type Status = { kind: "starting" } | { kind: "ready" } | { kind: "failed"; errors: string[] };

// Each step of the boot hand-over is attempted even if an earlier one failed: a host that cannot
// log must still be able to take the splash screen down.
async function bootHandOver(): Promise<string[]> {
  const errors: string[] = [];
  try {
    await invoke("log_frontend_event", { level: "info", message: "web application booted" });
  } catch (e) {
    errors.push(`log_frontend_event: ${String(e)}`);
  }
  try {
    await invoke("close_splashscreen");
  } catch (e) {
    errors.push(`close_splashscreen: ${String(e)}`);
  }
  return errors;
}

export function App() {
  const [status, setStatus] = useState<Status>({ kind: "starting" });
  // StrictMode runs effects twice in development; the hand-over must reach the host once.
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void bootHandOver().then((errors) =>
      setStatus(errors.length === 0 ? { kind: "ready" } : { kind: "failed", errors }),
    );
  }, []);

  return (
    <main className="app">
      <h1 className="app__title">Dariv</h1>
      <p className={`app__status app__status--${status.kind}`} role="status">
        {status.kind === "starting" && "Starting…"}
        {status.kind === "ready" && "Ready"}
        {status.kind === "failed" && status.errors.join(" · ")}
      </p>
    </main>
  );
}
