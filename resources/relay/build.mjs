// Packs the relay: one bundled script (relay.cjs, for the engine's Node.js
// fallback) and one executable made of this machine's own `node` with the
// script injected (Node's single-executable applications; nothing is
// downloaded). Usage: node build.mjs <output folder>
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync, chmodSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2] ?? path.join(here, 'dist'));
const script = path.join(out, 'relay.cjs');
const executable = path.join(out, 'relay');

await build({
  entryPoints: [path.join(here, 'main.mjs')],
  bundle: true,
  platform: 'node',
  target: 'node20',
  format: 'cjs',
  outfile: script,
  logLevel: 'warning',
  legalComments: 'none',
  // ws would try to load its optional native helpers from disk, which a
  // single executable cannot do (and warns about): it has pure-JS fallbacks.
  define: { 'process.env.WS_NO_BUFFER_UTIL': '"1"', 'process.env.WS_NO_UTF_8_VALIDATE': '"1"' },
  // Same for `debug`'s optional colour detection: it is given an empty
  // module instead of a require() that would look on disk.
  plugins: [
    {
      name: 'absent-optional-modules',
      setup(bundle) {
        bundle.onResolve({ filter: /^supports-color$/ }, (args) => ({ path: args.path, namespace: 'absent' }));
        bundle.onLoad({ filter: /.*/, namespace: 'absent' }, () => ({ contents: 'module.exports = {};', loader: 'js' }));
      },
    },
  ],
});

const work = mkdtempSync(path.join(tmpdir(), 'relay-sea-'));
try {
  const blob = path.join(work, 'relay.blob');
  const config = path.join(work, 'sea-config.json');
  writeFileSync(config, JSON.stringify({ main: script, output: blob, disableExperimentalSEAWarning: true }));
  execFileSync(process.execPath, ['--experimental-sea-config', config], { stdio: ['ignore', 'ignore', 'inherit'] });
  // Built beside its final name and renamed, so a running relay is never
  // overwritten in place and an interrupted build leaves no half executable.
  const partial = path.join(work, 'relay');
  copyFileSync(process.execPath, partial);
  chmodSync(partial, 0o755);
  const postject = path.join(here, '..', '..', 'node_modules', 'postject', 'dist', 'cli.js');
  // postject warns about every note section of the ELF file it cannot name;
  // its output is only shown when it fails.
  try {
    execFileSync(process.execPath, [postject, partial, 'NODE_SEA_BLOB', blob, '--sentinel-fuse', 'NODE_SEA_FUSE_fce680ab2cc467b6e072b8b5df1996b2'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
  } catch (error) {
    process.stderr.write(String(error.stderr ?? error.message));
    throw error;
  }
  copyFileSync(partial, `${executable}.partial`);
  chmodSync(`${executable}.partial`, 0o755);
  renameSync(`${executable}.partial`, executable);
} finally {
  rmSync(work, { recursive: true, force: true });
}
