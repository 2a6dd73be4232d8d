// The settings page's automatic connection: the switch stores at once, while
// the WebSocket address typed meanwhile stays a draft until it is saved.
import type { JsonValue } from "../../../app/bridge";
import type { ScenarioContext } from "../context";
import { asJson, byTestId, typeInto, waitUntil } from "../helpers";
import { bounds, readSnapshot, wsAddressField } from "./settings-shared";

const TIMEOUT = "Réglage de connexion automatique : délai dépassé.";
const LIMIT_MS = 8000;
const PAUSE_MS = 30;
const TYPED_ADDRESS = "ws://127.0.0.1:8081";

const wait = <T>(probe: () => T | null | undefined | false | Promise<T | null | undefined | false>) =>
  waitUntil(TIMEOUT, LIMIT_MS, PAUSE_MS, probe);

function toggle(): HTMLInputElement | null {
  return byTestId<HTMLInputElement>("auto-live-toggle");
}

export async function autoConnectScenario(ctx: ScenarioContext): Promise<JsonValue> {
  ctx.setPage("settings");
  const first = await wait(() => {
    const box = toggle();
    return box && !box.disabled && box.checked ? box : null;
  });
  const toggleBounds = bounds(first);
  const address = await wait(() => wsAddressField());
  typeInto(address, TYPED_ADDRESS);
  await wait(() => wsAddressField()?.value === TYPED_ADDRESS);

  toggle()?.click();
  const unticked = await wait(async () => {
    const box = toggle();
    if (!box || box.disabled || box.checked) return null;
    const snapshot = await readSnapshot();
    return snapshot.settings.auto_connect ? null : snapshot;
  });
  toggle()?.click();
  const ticked = await wait(async () => {
    const box = toggle();
    if (!box || box.disabled || !box.checked) return null;
    const snapshot = await readSnapshot();
    return snapshot.settings.auto_connect ? snapshot : null;
  });
  if (wsAddressField()?.value !== TYPED_ADDRESS) {
    throw new Error("Le changement de mode a effacé le réglage WebSocket en cours.");
  }

  byTestId<HTMLButtonElement>("save-live-settings")?.click();
  const saved = await waitUntil("Le réglage WebSocket n’a pas été enregistré.", LIMIT_MS, PAUSE_MS, async () => {
    const snapshot = await readSnapshot();
    return snapshot.settings.ws_url === TYPED_ADDRESS ? snapshot : null;
  });

  return asJson({
    disabled: !unticked.settings.auto_connect,
    reenabled: ticked.settings.auto_connect,
    session_started: saved.session_active,
    profiles: saved.interactions?.profiles ?? [],
    draft_preserved: true,
    saved_ws_url: saved.settings.ws_url,
    toggle_bounds: toggleBounds,
  });
}
