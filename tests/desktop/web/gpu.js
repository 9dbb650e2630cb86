// The WebGL canary of the application, reduced to what the host sees of it, and the page's side of
// the flush before a restart.
const bridge = window.__DARIV_BRIDGE__;
window.canary = { path: "not run" };
window.exitAsked = 0;
window.answerExit = true;

function reportContextLost() {
  window.canary.reported = true;
  return bridge.invoke("report_gpu_context_lost", "{}").then(
    (value) => { window.canary.answer = value; },
    (error) => { window.canary.error = String(error); },
  );
}

// Loses the canary's context on purpose; where the view has no WebGL the page reports as the
// canary would have.
window.loseCanaryContext = () => {
  const canvas = document.getElementById("canary");
  const gl = canvas.getContext("webgl");
  const lose = gl && gl.getExtension("WEBGL_lose_context");
  if (!lose) {
    window.canary.path = "no webgl: reported directly";
    return reportContextLost();
  }
  window.canary.path = "webgl: context lost";
  canvas.addEventListener("webglcontextlost", (event) => {
    event.preventDefault();
    reportContextLost();
  });
  lose.loseContext();
};

bridge.onEvent((name) => {
  if (name !== "dariv://before-exit") return;
  window.exitAsked += 1;
  if (!window.answerExit) return;
  // A send in its undo period and the drafts would be written here.
  setTimeout(() => {
    bridge.invoke("plugin:event|emit", JSON.stringify({ event: "dariv-exit-ready", payload: null }));
  }, 500);
});
