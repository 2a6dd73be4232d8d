// The module the build provides from the CMake build settings (frontend/tooling/deployment-values.ts).
declare module "virtual:brindle-deployment" {
  export const APP_VERSION: string;
  export const POINTS_API_URL: string;
  export const MEDIA_DOMAINS: readonly string[];
  export const OVERLAY_HOST: string;
}
