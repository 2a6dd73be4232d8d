// Hosts and version the studio relies on. They are build settings shared with
// the shell (cmake/Deployment.cmake; the version is the project's), provided at
// build time from the configured build folder. The media domains are the live
// platform's image CDNs, the same five the shell's content security policy lets
// images come from. The overlay host is the one the shell checks overlay links
// against.
export { APP_VERSION, MEDIA_DOMAINS, OVERLAY_HOST, POINTS_API_URL } from "virtual:brindle-deployment";
