// Avatar addresses come from the engine and ultimately from the live platform.
// Only https images of its media CDNs are shown, so a crafted address cannot
// make the studio fetch from anywhere else.
import { MEDIA_DOMAINS } from "./deployment";

const MAX_AVATAR_URL = 4096;
const FORBIDDEN = /[\s\u0000-\u001f]/;

export function trustedAvatarUrl(value: unknown): string {
  if (typeof value !== "string" || value.length > MAX_AVATAR_URL || FORBIDDEN.test(value)) return "";
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return "";
  }
  // An empty fragment ("…#") leaves url.hash empty, hence the raw test.
  if (url.protocol !== "https:" || url.username !== "" || url.password !== "" || url.port !== "") return "";
  if (url.hash !== "" || value.includes("#")) return "";
  const host = url.hostname;
  const trusted = MEDIA_DOMAINS.some((domain) => host === domain || host.endsWith(`.${domain}`));
  return trusted ? url.href : "";
}
