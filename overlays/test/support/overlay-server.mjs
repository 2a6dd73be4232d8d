// Starts the hosted overlay server on loopback with a certificate made for
// the overlay host, and talks to its admin interface over its Unix socket.
import { spawn } from "node:child_process";
import { request } from "node:http";
import { mkdtempSync, rmSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { makeCertificate } from "./certificate.mjs";

export async function startOverlayServer(binary, pages) {
  const certificate = makeCertificate();
  // Under /tmp itself, not TMPDIR: the admin socket's path must stay within
  // the 107 bytes a Unix socket holds wherever the environment points.
  const folder = mkdtempSync("/tmp/brindle-overlay-server-");
  const socketPath = join(folder, "admin.sock");

  // One run of the server; a restart runs it again on the same port, data
  // folder and certificate, so that the browser's host mapping still holds.
  function launch(listen) {
    const child = spawn(binary, [
      "--pages", pages,
      "--data", join(folder, "data"),
      "--listen", listen,
      "--cert", certificate.certPath,
      "--key", certificate.keyPath,
      "--admin-socket", socketPath,
    ], { stdio: ["ignore", "pipe", "inherit"] });
    const exited = new Promise((resolve) => child.once("exit", resolve));
    const lines = createInterface({ input: child.stdout });
    const port = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("overlay-server did not start")), 15000);
      child.once("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`overlay-server exited with ${code}`));
      });
      const seen = { port: null, admin: false };
      lines.on("line", (line) => {
        const bound = /listening on https:\/\/127\.0\.0\.1:(\d+)/.exec(line);
        if (bound) seen.port = Number(bound[1]);
        if (line.includes("admin socket")) seen.admin = true;
        if (seen.port && seen.admin) {
          clearTimeout(timer);
          resolve(seen.port);
        }
      });
    });
    return { child, exited, port };
  }

  let run = launch("127.0.0.1:0");
  const port = await run.port;

  async function stop() {
    run.child.kill("SIGTERM");
    await run.exited;
  }

  function admin(method, path, body) {
    const payload = body === undefined ? undefined : Buffer.isBuffer(body) ? body : Buffer.from(typeof body === "string" ? body : JSON.stringify(body));
    return new Promise((resolve, reject) => {
      const call = request({ socketPath, method, path, headers: payload ? { "Content-Length": payload.length } : {} }, (response) => {
        const chunks = [];
        response.on("data", (chunk) => chunks.push(chunk));
        response.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          if (response.statusCode !== 200) {
            const error = new Error(`admin ${method} ${path}: ${response.statusCode} ${text}`);
            error.status = response.statusCode;
            reject(error);
          } else resolve(JSON.parse(text));
        });
      });
      call.on("error", reject);
      call.end(payload);
    });
  }

  return {
    port,
    admin,
    // Stops the server and starts it again where it was: every open feed
    // drops without a closing handshake, tokens and settings stay on disk.
    async restart() {
      await stop();
      run = launch(`127.0.0.1:${port}`);
      await run.port;
    },
    async close() {
      await stop();
      rmSync(folder, { recursive: true, force: true });
      certificate.remove();
    },
  };
}
