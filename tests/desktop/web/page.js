// Runs as an external classic script of our origin; records what the host gave the page.
window.externalRan = true;
try {
  eval("1");
  window.evalResult = "allowed";
} catch (e) {
  window.evalResult = "blocked";
}
window.events = [];
if (window.__DARIV_BRIDGE__) {
  window.__DARIV_BRIDGE__.onEvent((name, payload) => window.events.push([name, payload]));
}
