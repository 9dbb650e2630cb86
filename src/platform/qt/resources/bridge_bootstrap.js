// The page side of the host bridge: defines window.__DARIV_BRIDGE__ on top of the QWebChannel.
//
// The host injects this at document creation, into the main frame only, wrapped in one function
// together with Qt's qwebchannel.js; so `QWebChannel` is in scope here, and nothing but
// window.__DARIV_BRIDGE__ becomes visible to the page. The host attaches the channel to pages of
// our origin only; the origin check below is a second lock on the same door.
"use strict";

if (location.protocol !== "dariv:" || location.host !== "localhost" || window !== window.top) return;
const transport = typeof qt === "object" && qt !== null ? qt.webChannelTransport : undefined;
if (!transport) return;

const pending = new Map(); // id → { resolve, reject }
let queued = []; // calls made before the channel finished its handshake
let host = null;
let eventHandler = null;

// Ids start at a random point, so that an answer still on its way to the previous document of
// this page cannot be taken for one to this document.
const kMaxId = 0x7ffffffe;
let nextId = (crypto.getRandomValues(new Uint32Array(1))[0] % 0x40000000) + 1;
function takeId() {
  const id = nextId;
  nextId = nextId >= kMaxId ? 1 : nextId + 1;
  return id;
}

function onReply(id, ok, payload) {
  const call = pending.get(id);
  if (!call) return;
  pending.delete(id);
  if (!ok) {
    call.reject(String(payload));
    return;
  }
  let value;
  try {
    value = JSON.parse(payload);
  } catch (e) {
    call.reject("the host's answer is not JSON: " + String(e));
    return;
  }
  call.resolve(value);
}

function onHostEvent(name, payloadJson) {
  if (!eventHandler) return;
  let payload;
  try {
    payload = JSON.parse(payloadJson);
  } catch (e) {
    console.error("host event " + name + " carries no JSON payload", e);
    return;
  }
  try {
    eventHandler(name, payload);
  } catch (e) {
    console.error("the handler of host event " + name + " failed", e);
  }
}

const webChannel = new QWebChannel(transport, (channel) => {
  const object = channel.objects.dariv;
  const waiting = queued;
  queued = null;
  if (!object) {
    for (const [id] of waiting) onReply(id, false, "host bridge unavailable");
    return;
  }
  object.reply.connect(onReply);
  object.hostEvent.connect(onHostEvent);
  host = object;
  for (const [id, name, argsJson] of waiting) host.invoke(id, name, argsJson);
});

// The channel answers every method call, and an answer the previous document of this page asked
// for can arrive after a reload. The channel numbers its calls from 0 in every document and would
// run such an answer through the callback of a different call, or throw where none is waiting:
// its numbers start at a random point too, and an answer nobody waits for is dropped.
webChannel.execId = crypto.getRandomValues(new Uint32Array(1))[0] % 0x40000000 + 1;
const handleResponse = webChannel.handleResponse;
webChannel.handleResponse = (message) => {
  if (message !== null && typeof message === "object" && Object.prototype.hasOwnProperty.call(webChannel.execCallbacks, message.id))
    handleResponse(message);
};

const bridge = Object.freeze({
  invoke(name, argsJson) {
    return new Promise((resolve, reject) => {
      if (typeof name !== "string") {
        reject("the command name must be a string");
        return;
      }
      if (argsJson === undefined) argsJson = "{}";
      if (typeof argsJson !== "string") {
        reject("the arguments must be passed as JSON text");
        return;
      }
      const id = takeId();
      pending.set(id, { resolve, reject });
      if (host) host.invoke(id, name, argsJson);
      else if (queued) queued.push([id, name, argsJson]);
      else onReply(id, false, "host bridge unavailable");
    });
  },
  onEvent(handler) {
    eventHandler = typeof handler === "function" ? handler : null;
  },
});

Object.defineProperty(window, "__DARIV_BRIDGE__", {
  value: bridge,
  enumerable: false,
  configurable: false,
  writable: false,
});
