// The shell's window operations for the current window. Loaded on first use and
// only inside a studio window; callers ignore failures (a title or theme that
// cannot be set changes nothing for the user's work).
import { invokeCommand } from "./bridge";

export function setWindowTitle(title: string): Promise<void> {
  return invokeCommand("__page:window.set_title", { title }).then(() => undefined);
}

/** Asks for the theme; answers the theme the native window now prefers (null from a shell that does not say). */
export function setWindowTheme(theme: "light" | "dark"): Promise<"light" | "dark" | null> {
  return invokeCommand<unknown>("__page:window.set_theme", { theme }).then((reply) => {
    const reported = reply !== null && typeof reply === "object" ? (reply as { theme?: unknown }).theme : null;
    return reported === "light" || reported === "dark" ? reported : null;
  });
}
