// The broadcasting tool's side of the overlay road: Debian's Chromium opens
// the protected links the studio issues, under the overlay host mapped to the
// local overlay server, and checks what the live pages show. It takes turns
// with the studio's self-test: it reads the studio's "ROAD {json}" console
// lines from the studio's output and, once it has seen what a stage asks,
// presses the stage's key on the studio window that waits.
//
// usage: node overlay_road_browser.mjs <studio output> <overlay port> <spki>
//          <scenario json> <result json>
import { writeFileSync } from "node:fs";
import { launchBrowser, waitFor } from "../../overlays/test/support/browser.mjs";
import { OVERLAY_HOST } from "../../overlays/test/support/certificate.mjs";
import { roadTurns } from "./road_turns.mjs";

const [output, port, spki, scenarioText, resultPath] = process.argv.slice(2);
const scenario = JSON.parse(scenarioText);
// Generous: the studio, its engine and the browser share a busy machine.
const STAGE_LIMIT = 60_000;
const { nextStage, done } = roadTurns(output, { main: "main", "overlay-follow-alerts": "follow-alerts" });

function hexToRgb(hex) {
  const value = parseInt(hex.slice(1), 16);
  return `rgb(${(value >> 16) & 255}, ${(value >> 8) & 255}, ${value & 255})`;
}

// Every answer and socket of one live page, for the checks of its end.
function watch(page) {
  const seen = { configs: [], sockets: [] };
  page.on("response", (response) => {
    if (new URL(response.url()).pathname.endsWith("/config")) seen.configs.push(response.status());
  });
  page.on("websocket", (socket) => {
    const entry = { url: socket.url(), frames: [], closed: false };
    seen.sockets.push(entry);
    socket.on("framereceived", ({ payload }) => entry.frames.push(String(payload)));
    socket.on("close", () => (entry.closed = true));
  });
  return seen;
}

const result = { checks: {} };
const browser = await launchBrowser([
  `--host-resolver-rules=MAP ${OVERLAY_HOST} 127.0.0.1:${port}`,
  `--ignore-certificate-errors-spki-list=${spki}`,
]);
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  // The close codes of the pages' sockets, which the browser's events do not carry.
  await context.addInitScript(() => {
    const Native = window.WebSocket;
    window.__roadCloses = [];
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener("close", (event) => window.__roadCloses.push(event.code));
      }
    };
  });

  // 1. The likes goals, as the studio styled them.
  let stage = await nextStage("goals-link");
  const goalsLink = new URL(stage.link);
  if (goalsLink.hostname !== OVERLAY_HOST || goalsLink.pathname !== "/overlays/likes-goals/overlay") throw new Error(`likes-goals link ${stage.link}`);
  const goals = await context.newPage();
  const goalsSeen = watch(goals);
  await goals.goto(stage.link);
  const shown = await waitFor(() => goals.evaluate(({ goal, color, end }) => {
    const element = document.getElementById("goal");
    if (!element || element.hidden || element.dataset.target !== String(goal)) return null;
    const style = element.style;
    const accent = style.getPropertyValue("--accent").trim().toLowerCase();
    const ending = style.getPropertyValue("--end").trim().toLowerCase();
    return accent === color && ending === end ? { target: element.dataset.target, accent, end: ending } : null;
  }, { goal: scenario.goal, color: scenario.color, end: scenario.end_color }), { timeout: STAGE_LIMIT, what: "the new goal and colours on the live page" });
  result.checks.goals_shown = shown;
  // The moment the next goal shows, by the page's own clock.
  await goals.evaluate((next) => {
    const element = document.getElementById("goal");
    const note = () => {
      if (element.dataset.target === String(next) && window.__roadSeenAt === undefined) window.__roadSeenAt = Date.now();
    };
    new MutationObserver(note).observe(element, { attributes: true, attributeFilter: ["data-target"] });
    note();
  }, scenario.next_goal);
  await done(stage);

  // 2. The publish-to-page latency of one edit.
  stage = await nextStage("goals-edited");
  const seenAt = await waitFor(() => goals.evaluate(() => window.__roadSeenAt ?? null), { timeout: STAGE_LIMIT, interval: 10, what: "the edited goal on the live page" });
  result.latency = { edit_to_page_ms: seenAt - stage.edited_at, save_to_page_ms: seenAt - stage.saved_at };
  console.log(`publish-to-page latency: ${result.latency.edit_to_page_ms} ms from the edit, ${result.latency.save_to_page_ms} ms from the saved status`);
  await done(stage);

  // 3. The rehearsal's likes move the gauge.
  stage = await nextStage("goals-rehearsal");
  const current = () => goals.evaluate(() => BigInt(document.getElementById("goal")?.dataset.current ?? "0").toString());
  const first = BigInt(await current());
  const moved = await waitFor(async () => {
    const now = BigInt(await current());
    return now > first ? now.toString() : null;
  }, { timeout: STAGE_LIMIT, what: "the rehearsal's likes on the live gauge" });
  result.checks.goals_progress = { from: first.toString(), to: moved };
  await done(stage);

  // 4. Revoked: the page's last answer is a refusal and the gauge goes.
  stage = await nextStage("goals-revoked");
  await waitFor(async () => goalsSeen.configs.includes(403) && (await goals.evaluate(() => document.getElementById("goal")?.hidden === true)),
    { timeout: STAGE_LIMIT, what: "the likes-goals page to stop on a refusal" });
  result.checks.goals_stopped = { last_status: goalsSeen.configs.at(-1) };
  if (goalsSeen.configs.at(-1) !== 403) throw new Error(`the likes-goals page went on after its refusal: ${goalsSeen.configs.slice(-5)}`);
  await done(stage);
  await goals.close();

  // 5. The follow alerts: a rehearsal follow shows with the studio's text and colour.
  stage = await nextStage("follows-link");
  const alertsLink = new URL(stage.link);
  if (alertsLink.hostname !== OVERLAY_HOST || alertsLink.pathname !== "/overlays/follow-alerts/overlay") throw new Error(`follow-alerts link ${stage.link}`);
  const alerts = await context.newPage();
  const alertsSeen = watch(alerts);
  await alerts.goto(stage.link);
  const alert = await waitFor(() => alerts.evaluate(({ after, color }) => {
    const widget = document.getElementById("widget");
    const text = document.getElementById("text");
    if (!widget || widget.hidden || !text || !widget.dataset.username) return null;
    const message = text.textContent ?? "";
    const shownColour = getComputedStyle(text).color;
    return message.includes(after) && message.includes(widget.dataset.username) && shownColour === color
      ? { username: widget.dataset.username, message, color: shownColour }
      : null;
  }, { after: scenario.after, color: hexToRgb(scenario.text_color) }), { timeout: STAGE_LIMIT, what: "a rehearsal follow's alert on the live page" });
  result.checks.follow_alert = alert;
  await done(stage);

  // 6. Revoked: the socket is closed on a refusal and the page stops.
  stage = await nextStage("follows-revoked");
  const stopped = await waitFor(async () => {
    const closes = await alerts.evaluate(() => window.__roadCloses);
    // The server tells a follow page on its socket ("access_denied", then
    // close 1008) and answers its next poll with 403; the page stops at
    // whichever it meets first.
    const denied = alertsSeen.sockets.some((socket) => socket.frames.some((frame) => JSON.parse(frame).type === "access_denied"));
    const refused = alertsSeen.configs.at(-1) === 403 || closes.includes(1008) || denied;
    const open = alertsSeen.sockets.filter((socket) => !socket.closed).length;
    return refused && alertsSeen.sockets.length > 0 && open === 0
      ? { config_statuses: alertsSeen.configs.slice(-3), closes, access_denied: denied, sockets: alertsSeen.sockets.length }
      : null;
  }, { timeout: STAGE_LIMIT, what: "the follow-alerts page to stop on a refusal (403 or close 1008)" });
  result.checks.follows_stopped = stopped;
  await done(stage);
  result.ok = true;
} catch (failure) {
  result.error = failure instanceof Error ? failure.message : String(failure);
} finally {
  await browser.close();
  writeFileSync(resultPath, JSON.stringify(result, null, 2));
}
process.exit(result.ok ? 0 : 1);
