// Answers URL and form-decoding questions the way Node (and so browsers) do.
// Input: one JSON array per line, ["url", input], ["url", input, base] or
// ["form", text]. Output: one JSON object per input line, in order:
// {"ok": true, href, protocol, ...} or {"ok": false} for URLs,
// {"pairs": [[name, value], ...]} for form texts.
import readline from 'node:readline';

const fields = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search', 'hash'];

function answer(request) {
  const [kind, text, base] = request;
  if (kind === 'form') {
    // Node 20 misreads raw non-ASCII characters next to percent escapes (it
    // takes each UTF-16 unit for one byte), so they are escaped first: the
    // decoder works on UTF-8 bytes, which "%XX" spells the same way.
    const escaped = text.replace(/[^\x00-\x7f]/gu, (ch) => encodeURIComponent(ch));
    // URLSearchParams drops one leading "?"; a leading "&" adds only an empty
    // piece, which the parser skips, so the text is decoded exactly as given.
    return { pairs: [...new URLSearchParams('&' + escaped)] };
  }
  let url;
  try {
    url = base === undefined ? new URL(text) : new URL(text, base);
  } catch {
    return { ok: false };
  }
  const out = { ok: true };
  for (const f of fields) out[f] = url[f];
  return out;
}

const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
const out = [];
for await (const line of lines) {
  if (line.length === 0) continue;
  let response;
  try {
    response = answer(JSON.parse(line));
  } catch (e) {
    response = { error: String(e) };
  }
  out.push(JSON.stringify(response));
}
process.stdout.write(out.join('\n') + (out.length ? '\n' : ''));
