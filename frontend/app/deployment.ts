// Hosts the studio relies on. The media domains are the live platform's image
// CDNs, the same five the shell's content security policy lets images come from;
// keep both lists in step.
export const MEDIA_DOMAINS: readonly string[] = [
  "tiktokcdn.com",
  "tiktokcdn-eu.com",
  "tiktokcdn-us.com",
  "ibytedtos.com",
  "ibyteimg.com",
];

// Base address of the maker's points server, used until the engine or the
// signed-in account gives another one.
export const POINTS_API_URL = "https://points.korrin.fr";

export const APP_VERSION = "0.27.0";
