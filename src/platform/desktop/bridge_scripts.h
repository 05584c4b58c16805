// The two scripts of the page's bridge. The page-world shim defines `window.__KNB__` in the
// top frame; it cannot reach the program itself. The bridge script runs in the isolated world
// "knb", where the message handler lives, in every frame: it takes the shim's calls from
// CustomEvents on its frame's document, stamps each with the frame's origin, posts it, and
// hands the answer back the same way. Every text crossing between the worlds is JSON.
#pragma once

namespace platform {

inline constexpr const char* kBridgeWorld = "knb";
inline constexpr const char* kBridgeHandler = "knb";

inline constexpr const char* kBridgeShimScript = R"JS((() => {
  if (window.__KNB__) return;
  let next = 0;
  const waiting = new Map();
  document.addEventListener("knb-bridge-reply", (event) => {
    let reply;
    try { reply = JSON.parse(event.detail); } catch (_) { return; }
    const pending = waiting.get(reply.id);
    if (!pending) return;
    waiting.delete(reply.id);
    if (reply.ok) pending.resolve(reply.value); else pending.reject(new Error(reply.error));
  });
  const call = (kind, fields) => new Promise((resolve, reject) => {
    const id = ++next;
    waiting.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent("knb-bridge-call",
      { detail: JSON.stringify(Object.assign({}, fields, { id, kind })) }));
  });
  Object.defineProperty(window, "__KNB__", { value: Object.freeze({
    invoke: (cmd, args) => call("invoke", { cmd: String(cmd), args: args === undefined ? {} : args }),
    listen: (event, callback) => {
      const name = String(event);
      const handler = (e) => callback({ event: name, payload: e.detail });
      window.addEventListener(name, handler);
      return Promise.resolve(() => window.removeEventListener(name, handler));
    },
    openDialog: (options) => call("openDialog", { options: options || {} }),
    openUrl: (url) => call("openUrl", { url: String(url) }).then(() => undefined),
    appVersion: () => call("appVersion", {}),
    localFileUrl: (path) => "knb://localfile" + encodeURI(String(path)),
  }) });
})();)JS";

inline constexpr const char* kBridgeScript = R"JS((() => {
  document.addEventListener("knb-bridge-call", (event) => {
    let call;
    try { call = JSON.parse(event.detail); } catch (_) { return; }
    if (typeof call !== "object" || call === null) return;
    const id = call.id;
    const answer = (reply) => document.dispatchEvent(new CustomEvent("knb-bridge-reply",
      { detail: JSON.stringify(Object.assign(reply, { id })) }));
    const message = JSON.stringify(Object.assign({}, call, { origin: location.origin }));
    window.webkit.messageHandlers.knb.postMessage(message).then(
      (text) => answer({ ok: true, value: typeof text === "string" ? JSON.parse(text) : null }),
      (error) => answer({ ok: false, error: String(error && error.message !== undefined ? error.message : error) }));
  });
})();)JS";

}  // namespace platform
