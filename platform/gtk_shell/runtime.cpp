// window.lumenquill, as the page sees it. Injected at document start into the top frame;
// the shell reaches it through window.__lumenquill (events, drag and drop).
#include "platform/gtk_shell/bridge.hpp"

#include <cctype>

#include <nlohmann/json.hpp>

namespace lq::shell {

namespace {

// GTK is the Linux shell; the macOS one names its own platform.
constexpr const char* kPlatform = "linux";

// Three slots are filled by runtimeScript: the key and platform stand inside quotes, the media
// base is a whole literal. The key stays in the closure and is not reachable from the frozen
// window.lumenquill. call() posts key, method and arguments as JSON text and turns the reply's ok,
// value, error and kind into a resolved or rejected promise. Until release() runs after the load
// event, early holds event batches; afterwards it is null and batches are dispatched at once. A
// null x passed to drag() clears the marking.
constexpr const char* kRuntime = R"JS(
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'lumenquill')) return;
  const KEY = '@KEY@';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.lumenquill;
  const text = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));
  // A throwing listener must not cost the others their events; its error still shows.
  const later = (e) => setTimeout(() => { throw e; });
  const listeners = new Map();
  const dropHooks = [];
  const ACTIVE = 'lumenquill-drop-target-active';
  let active = null;

  function call(method, ...args) {
    try {
      if (!channel) throw 'the Lumenquill backend is not connected';
      const message = JSON.stringify({ key: KEY, method, args });
      return Promise.resolve(channel.postMessage(message)).then(
        (reply) => {
          const r = JSON.parse(reply);
          if (r.ok) return r.value === undefined ? null : r.value;
          // With a problem the page can explain: { message, kind }; else the text alone.
          throw r.kind ? { message: r.error, kind: r.kind } : r.error;
        },
        (e) => { throw text(e); });
    } catch (e) {
      return Promise.reject(text(e));
    }
  }

  function on(name, listener) {
    if (typeof listener !== 'function') throw new TypeError('listener must be a function');
    const name_ = String(name);
    if (!listeners.has(name_)) listeners.set(name_, []);
    listeners.get(name_).push(listener);
  }

  function onFileDrop(callback) {
    if (typeof callback !== 'function') throw new TypeError('callback must be a function');
    dropHooks.push(callback);
  }

  // Batches that arrive before the document has loaded wait for it: the shell hears of
  // the load before the page's module scripts have always run, and their listeners
  // would miss them.
  let early = [];
  function deliver(batch) {
    if (early) early.push(batch);
    else dispatch(batch);
  }
  function release() {
    const batches = early;
    early = null;
    for (const b of batches) dispatch(b);
  }
  if (document.readyState === 'complete') setTimeout(release);
  else window.addEventListener('load', () => setTimeout(release), { once: true });

  function dispatch(batch) {
    for (const [name, payload] of batch) {
      const ls = listeners.get(name);
      if (!ls) continue;
      for (const l of ls.slice()) {
        try { l(payload); } catch (e) { later(e); }
      }
    }
  }

  // The custom property inherits, so every element inside a target carries it: the
  // target itself is the outermost one in the chain.
  const isTarget = (el) =>
    el instanceof Element && getComputedStyle(el).getPropertyValue('--lumenquill-drop-target').trim() === 'drop';

  function targetAt(x, y) {
    let el = document.elementFromPoint(x, y);
    if (!isTarget(el)) return null;
    while (isTarget(el.parentElement)) el = el.parentElement;
    return el;
  }

  function mark(el) {
    if (active && active !== el) active.classList.remove(ACTIVE);
    if (el) el.classList.add(ACTIVE);
    active = el;
  }

  function drag(x, y) {
    mark(x === null ? null : targetAt(x, y));
  }

  function drop(x, y, paths) {
    const el = targetAt(x, y);
    mark(null);
    if (!el) return;
    for (const cb of dropHooks.slice()) {
      try { cb(x, y, paths.slice()); } catch (e) { later(e); }
    }
  }

  Object.defineProperty(window, 'lumenquill', {
    value: Object.freeze({ platform: '@PLATFORM@', mediaBase: @MEDIA_BASE@, call, on, onFileDrop }),
    enumerable: true,
  });
  Object.defineProperty(window, '__lumenquill', { value: Object.freeze({ deliver, drag, drop }) });
})();
)JS";

}  // namespace

// Builds the script for one window from the template. The media base goes in last, so text inside
// it cannot be mistaken for a slot still to be filled.
std::string runtimeScript(std::string_view key, const std::string& mediaBase) {
  std::string s = kRuntime;
  // Replaces the first occurrence only, so a slot may stand just once in the template. If it is
  // absent, find gives npos and replace throws std::out_of_range.
  auto put = [&](std::string_view slot, std::string_view value) { s.replace(s.find(slot), slot.size(), value); };
  put("@PLATFORM@", kPlatform);
  // Hex digits only, so it needs no quoting.
  std::string hexKey;
  // Other characters are dropped, not escaped: "a1-g2" would go in as a12. A key has to be made of
  // hex digits already, or the page would send back something different from what was passed in.
  for (char c : key)
    if (std::isxdigit(static_cast<unsigned char>(c))) hexKey += c;
  put("@KEY@", hexKey);
  // The JSON form brings its own quotes and escapes, so the slot has none around it. An empty base
  // becomes an empty string literal; text that is not valid UTF-8 makes dump throw.
  put("@MEDIA_BASE@", nlohmann::json(mediaBase).dump());
  return s;
}

}  // namespace lq::shell
