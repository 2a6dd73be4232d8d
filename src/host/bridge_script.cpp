/*
 * Builds the JavaScript that gives a studio page its command bridge, then fills in the window's
 * label and token. In the page, invoke posts a command and turns the answer into a value or a
 * thrown string; listen and unlisten are themselves commands, and the shell calls __dispatch to
 * deliver events to the handlers kept there.
 */
#include "host/bridge_script.h"

#include <nlohmann/json.hpp>

namespace brindle {

std::string bridge_script(std::string_view label, std::string_view token) {
  // The label and token stay in the closure, and the bridge object is frozen and fixed on window,
  // so later scripts cannot swap its functions. dispatch walks a copy of the listeners, so a
  // handler may subscribe or unsubscribe while it runs, and one that throws does not stop the
  // others.
  std::string script = R"JS((() => {
  if (window !== window.top) return;
  const label = __LABEL__;
  const token = __TOKEN__;
  const listeners = new Map();
  let nextId = 1;
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  async function invoke(command, args = {}, options = {}) {
    const headers = { "x-brindle-token": token };
    let body;
    if (isBytes(args)) {
      body = args;
      headers["content-type"] = "application/octet-stream";
      for (const [k, v] of Object.entries((options && options.headers) || {})) headers[String(k).toLowerCase()] = String(v);
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers["content-type"] = "application/json";
    }
    let response;
    try {
      response = await fetch("ipc://localhost/" + encodeURIComponent(command), { method: "POST", body, headers });
    } catch (error) {
      throw "Pont de commandes indisponible : " + String(error);
    }
    const text = await response.text();
    if (response.ok) return text === "" ? null : JSON.parse(text);
    throw text;
  }
  // Subscriptions are the shell's: it sends a window only the events it
  // listens to, and refuses them to a window that may not listen at all. The
  // handler is kept first so nothing sent once the shell has it is missed.
  const shellIds = new Map();
  async function listen(event, handler) {
    const id = nextId++;
    listeners.set(id, { event, handler });
    try {
      shellIds.set(id, await invoke("__page:event.listen", { event }));
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    return id;
  }
  async function unlisten(id) {
    listeners.delete(id);
    const shellId = shellIds.get(id);
    if (shellId === undefined) return;
    shellIds.delete(id);
    await invoke("__page:event.unlisten", { id: shellId });
  }
  // Every event carries its sender: a window's label, or the shell's own mark.
  function dispatch(event, payload, source) {
    for (const [id, entry] of Array.from(listeners.entries())) {
      if (entry.event !== event) continue;
      try { entry.handler({ event, id, payload, source }); } catch (error) { console.error(error); }
    }
  }
  Object.defineProperty(window, "__BRINDLE_IPC__", {
    value: Object.freeze({ label, invoke, listen, unlisten, __dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";
  // Replaces the first occurrence only. The key must be in the script: otherwise find gives npos
  // and replace throws std::out_of_range.
  auto replace = [&](std::string_view key, const std::string& value) {
    auto pos = script.find(key);
    script.replace(pos, key.size(), value);
  };
  // dump writes a quoted and escaped literal, so a label main becomes "main" and a quote inside it
  // cannot end the string.
  replace("__LABEL__", nlohmann::json(std::string(label)).dump());
  replace("__TOKEN__", nlohmann::json(std::string(token)).dump());
  return script;
}

}  // namespace brindle
