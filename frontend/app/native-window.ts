// The shell's window operations for the current window. Loaded on first use and
// only inside a studio window; callers ignore failures (a title or theme that
// cannot be set changes nothing for the user's work).
import { invokeCommand } from "./bridge";

export function setWindowTitle(title: string): Promise<void> {
  return invokeCommand("__page:window.set_title", { title }).then(() => undefined);
}

export function setWindowTheme(theme: "light" | "dark"): Promise<void> {
  return invokeCommand("__page:window.set_theme", { theme }).then(() => undefined);
}
