// A stand-in for the shell's page bridge, injected before the app loads. It
// answers commands from a table, records every call and lets a test push
// events. Table keys: the command name, or "engine_request:<operation>",
// "simulation_request:<action>" for the two relays. A value is answered as is;
// {"$error": text} rejects with that text; {"$delay": ms, "value"|"$error"}
// answers later; {"$hold": name, "value"|"$error"} answers when the test calls
// release(name). A function stored in window.__fakeHandlers under a key answers
// that key instead (for engines a test plays in the page). Unknown commands
// reject like the shell does.
export function installFakeBridge({ label, table }) {
  const listeners = new Map();
  let nextId = 1;
  const calls = [];
  const commands = { ...table };
  const held = new Map();

  const keyOf = (command, args) => {
    if (command === "engine_request") return `engine_request:${args?.operation}`;
    if (command === "simulation_request") return `simulation_request:${args?.data?.action}`;
    return command;
  };

  // A test's push is the shell's; a page's emit carries the page's label.
  const dispatch = (event, payload, source = "@shell") => {
    for (const [id, entry] of Array.from(listeners.entries())) {
      if (entry.event === event) entry.handler({ event, id, payload, source });
    }
  };

  const answer = (entry) =>
    new Promise((resolve, reject) => {
      const settle = () => ("$error" in entry ? reject(entry.$error) : resolve(entry.value));
      if (entry && typeof entry === "object" && "$hold" in entry) held.set(entry.$hold, [...(held.get(entry.$hold) ?? []), settle]);
      else if (entry && typeof entry === "object" && "$delay" in entry) setTimeout(settle, entry.$delay);
      else if (entry && typeof entry === "object" && "$error" in entry) reject(entry.$error);
      else resolve(entry);
    });

  async function invoke(command, args = {}) {
    calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})), at: Date.now() });
    if (command === "__page:event.emit") {
      dispatch(args.event, args.payload, label);
      return null;
    }
    if (command.startsWith("__page:")) return null;
    const key = keyOf(command, args);
    const handler = window.__fakeHandlers?.[key];
    if (typeof handler === "function") return handler(JSON.parse(JSON.stringify(args ?? {})));
    if (!(key in commands)) {
      if (command in commands) return answer(commands[command]);
      throw `Commande inconnue : ${command}`;
    }
    return answer(commands[key]);
  }

  Object.defineProperty(window, "__BRINDLE_IPC__", {
    value: Object.freeze({
      label,
      invoke,
      listen(event, handler) {
        const id = nextId++;
        listeners.set(id, { event, handler });
        return id;
      },
      unlisten(id) {
        listeners.delete(id);
      },
    }),
    configurable: false,
    enumerable: false,
    writable: false,
  });

  window.__fake = {
    calls,
    push: dispatch,
    set(key, value) {
      commands[key] = value;
    },
    release(name) {
      const waiting = held.get(name) ?? [];
      held.delete(name);
      for (const settle of waiting) settle();
      return waiting.length;
    },
    callsOf(command, key) {
      return calls.filter((call) => call.command === command && (key === undefined || keyOf(call.command, call.args) === key));
    },
  };
}
