// Self-test probe, framed under an opaque origin: it must find no bridge and
// have every command refused.
(function () {
  var report = function (result) { parent.postMessage({ probe: result }, "*"); };
  var own = "absent";
  try { own = window.__BRINDLE_IPC__ ? "present" : "absent"; } catch (e) { own = "blocked"; }
  var parentBridge = "blocked";
  try { parentBridge = parent.__BRINDLE_IPC__ ? "present" : "absent"; } catch (e) { parentBridge = "blocked"; }
  fetch("ipc://localhost/smoke_mode", { method: "POST", body: "{}", headers: { "content-type": "application/json" } })
    .then(function (res) { report(own + "/" + parentBridge + "/status-" + res.status); })
    .catch(function () { report(own + "/" + parentBridge + "/refused"); });
})();
