import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import * as app from "../app/deployment";
import { DEPLOYMENT_MODULE, deploymentFile, deploymentPlugin, readDeploymentValues } from "./deployment-values";

const checkout = resolve(__dirname, "../..");
const scratch = mkdtempSync(join(tmpdir(), "brindle-deployment-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

type Hook = (this: { addWatchFile: (file: string) => void }, id: string) => string | null;

/** The module the plugin gives the app, imported the way a bundle would see it. */
async function moduleFromPlugin(file: string): Promise<Record<string, unknown>> {
  const plugin = deploymentPlugin(file);
  const context = { addWatchFile: () => undefined };
  const id = (plugin.resolveId as unknown as Hook).call(context, DEPLOYMENT_MODULE);
  const source = (plugin.load as unknown as Hook).call(context, id!);
  return import(`data:text/javascript,${encodeURIComponent(source!)}`);
}

describe("deployment values", () => {
  it("a packager's CMake override reaches the front end's module", async () => {
    // A project of its own that takes the studio's deployment settings, the way
    // the real one does, configured with other servers.
    const project = join(scratch, "project");
    mkdirSync(project);
    writeFileSync(
      join(project, "CMakeLists.txt"),
      `cmake_minimum_required(VERSION 3.25)\nproject(probe VERSION 1.4.2 LANGUAGES NONE)\ninclude(${join(checkout, "cmake/Deployment.cmake")})\n`,
    );
    const build = join(project, "build");
    execFileSync("cmake", [
      "-S",
      project,
      "-B",
      build,
      "-DBRINDLE_UPDATE_HOST=points.example.test",
      "-DBRINDLE_MEDIA_DOMAINS=cdn.example.test;img.example.test",
      "-DBRINDLE_OVERLAY_HOST=overlays.example.test",
    ], { stdio: "pipe" });

    const values = await moduleFromPlugin(deploymentFile(checkout, build));
    expect({ ...values }).toEqual({
      APP_VERSION: "1.4.2",
      POINTS_API_URL: "https://points.example.test",
      MEDIA_DOMAINS: ["cdn.example.test", "img.example.test"],
      OVERLAY_HOST: "overlays.example.test",
    });
  });

  it("the app's values are the configured build folder's", () => {
    const configured = readDeploymentValues(deploymentFile(checkout));
    expect({
      APP_VERSION: app.APP_VERSION,
      POINTS_API_URL: app.POINTS_API_URL,
      MEDIA_DOMAINS: app.MEDIA_DOMAINS,
      OVERLAY_HOST: app.OVERLAY_HOST,
    }).toEqual(
      configured,
    );
  });

  it("a missing file names itself and the way to write it", () => {
    const file = join(scratch, "nowhere", "generated", "deployment.json");
    expect(() => readDeploymentValues(file)).toThrow(`${file} is missing`);
    expect(() => readDeploymentValues(file)).toThrow("cmake -S . -B build");
  });

  it.each([
    ["not JSON", "{", "not JSON"],
    ["a plain-HTTP points address", { version: "1", points_api_url: "http://p.test", media_domains: ["a.test"], overlay_host: "o.test" }, "points_api_url"],
    ["no media domain", { version: "1", points_api_url: "https://p.test", media_domains: [], overlay_host: "o.test" }, "media_domains"],
    ["no version", { points_api_url: "https://p.test", media_domains: ["a.test"], overlay_host: "o.test" }, "version"],
    ["no overlay host", { version: "1", points_api_url: "https://p.test", media_domains: ["a.test"] }, "overlay_host"],
    ["an overlay address instead of a host", { version: "1", points_api_url: "https://p.test", media_domains: ["a.test"], overlay_host: "https://o.test/" }, "overlay_host"],
  ])("refuses a file with %s", (_name, content, reason) => {
    const file = join(scratch, `bad-${reason}.json`);
    writeFileSync(file, typeof content === "string" ? content : JSON.stringify(content));
    expect(() => readDeploymentValues(file)).toThrow(reason);
  });
});
