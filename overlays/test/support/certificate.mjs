// A throw-away certificate for the hosted overlay host, made at test time.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const OVERLAY_HOST = "overlays.korrin.fr";

export function makeCertificate(host = OVERLAY_HOST) {
  const folder = mkdtempSync(join(tmpdir(), "brindle-cert-"));
  const key = join(folder, "key.pem");
  const cert = join(folder, "cert.pem");
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", `/CN=${host}`,
    "-addext", `subjectAltName=DNS:${host}`, "-keyout", key, "-out", cert,
  ], { stdio: "ignore" });
  const result = { folder, keyPath: key, certPath: cert, key: readFileSync(key), cert: readFileSync(cert) };
  result.remove = () => rmSync(folder, { recursive: true, force: true });
  return result;
}
