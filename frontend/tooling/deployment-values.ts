// The deployment values the front end is built with (the points server's
// address, the live platform's media domains, the overlay host, the version) come from the CMake
// build settings, the same ones the shell is compiled with, so a packager who
// overrides them changes both at once. CMake's configure step writes them to
// <build folder>/generated/deployment.json; this plugin reads that file and
// hands it to the app as a module of its own.
import { existsSync, readFileSync } from "node:fs";
import { isAbsolute, resolve } from "node:path";
import type { Plugin } from "vite";

export const DEPLOYMENT_MODULE = "virtual:brindle-deployment";
const RESOLVED_ID = `\0${DEPLOYMENT_MODULE}`;

export interface DeploymentValues {
  APP_VERSION: string;
  POINTS_API_URL: string;
  MEDIA_DOMAINS: string[];
  OVERLAY_HOST: string;
}

/** Where configure wrote the values: $BRINDLE_BUILD_DIR (default "build"), relative to the checkout. */
export function deploymentFile(checkout: string, buildDir = process.env.BRINDLE_BUILD_DIR || "build"): string {
  return resolve(isAbsolute(buildDir) ? buildDir : resolve(checkout, buildDir), "generated", "deployment.json");
}

function invalid(file: string, why: string): Error {
  return new Error(`${file}: ${why}. Configure CMake again (cmake -S . -B build) to rewrite it.`);
}

export function readDeploymentValues(file: string): DeploymentValues {
  if (!existsSync(file)) {
    throw new Error(
      `${file} is missing: the front end takes its deployment values from the CMake build settings. ` +
        "Configure first (cmake -S . -B build), or point BRINDLE_BUILD_DIR at the configured build folder.",
    );
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(readFileSync(file, "utf8"));
  } catch (error) {
    throw invalid(file, `not JSON (${(error as Error).message})`);
  }
  const data = (parsed ?? {}) as Record<string, unknown>;
  const text = (key: string) => {
    const value = data[key];
    if (typeof value !== "string" || value === "") throw invalid(file, `"${key}" is missing or empty`);
    return value;
  };
  const domains = data.media_domains;
  if (!Array.isArray(domains) || domains.length === 0 || !domains.every((d) => typeof d === "string" && d !== "")) {
    throw invalid(file, `"media_domains" must be a non-empty list of host names`);
  }
  const pointsApiUrl = text("points_api_url");
  if (!pointsApiUrl.startsWith("https://")) throw invalid(file, `"points_api_url" must be an https address`);
  const overlayHost = text("overlay_host");
  // A bare host name: the editors put it between "https://" and the path.
  if (!/^[a-z0-9.-]+$/.test(overlayHost)) throw invalid(file, `"overlay_host" must be a lower-case host name`);
  return {
    APP_VERSION: text("version"),
    POINTS_API_URL: pointsApiUrl,
    MEDIA_DOMAINS: domains as string[],
    OVERLAY_HOST: overlayHost,
  };
}

export function deploymentModuleSource(values: DeploymentValues): string {
  return Object.entries(values)
    .map(([name, value]) => `export const ${name} = ${JSON.stringify(value)};`)
    .join("\n");
}

/** Provides `virtual:brindle-deployment`, read from the file at each load. */
export function deploymentPlugin(file: string): Plugin {
  let building = false;
  return {
    name: "brindle-deployment",
    configResolved(config) {
      building = config.command === "build";
    },
    // A build stops before any work when the values are missing, with the reason
    // on its own; tests find out only when they import the module.
    buildStart() {
      if (building) readDeploymentValues(file);
    },
    resolveId(id) {
      return id === DEPLOYMENT_MODULE ? RESOLVED_ID : null;
    },
    load(id) {
      if (id !== RESOLVED_ID) return null;
      this.addWatchFile(file);
      return deploymentModuleSource(readDeploymentValues(file));
    },
  };
}
