// Lazy door to the native window module: nothing is loaded in a plain browser.
import { isDesktop } from "./bridge";

export function withNativeWindow(action: (module: typeof import("./native-window")) => Promise<void>): void {
  if (!isDesktop()) return;
  void import("./native-window").then(action).catch(() => undefined);
}
