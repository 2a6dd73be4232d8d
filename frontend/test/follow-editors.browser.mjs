// The two follow editor windows in Debian's Chromium against a fake shell. The
// preview pages are replaced by a recorder that announces itself like the real
// ones and keeps what the editor posts, so a test can read the messages; a
// second frame of the same origin posts a ready message the editor must ignore.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { callsOf, openView, push, startHarness, waitForCalls, waitQuiet } from "./harness.mjs";
import { received, routeRecorder, waitReceived } from "./preview-recorder.mjs";

const TOKEN = `ovl_${"a".repeat(43)}`;
const ID = "0123456789abcdef0123456789abcdef";
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP4z8DwHwyBNIiAsP4zMAAAs8AF+2HQKHwAAAAASUVORK5CYII=";

async function routeRecorders(context) {
  await routeRecorder(context, "**/follows/last-follow/preview.html*", "follow");
  await routeRecorder(context, "**/follows/follow-alerts/preview.html*", "alert");
}

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

async function openWindow(hash, table, handlers, args) {
  const context = await harness.browser.newContext();
  await routeRecorders(context);
  await context.addInitScript(() => localStorage.setItem("brindle.language", "fr"));
  await context.addInitScript(handlers, args);
  const page = await openView(context, harness.url, { hash, bridge: { label: hash.slice(1), table }, width: 1100, height: 900 });
  return { context, page };
}

describe("last-follow editor window", () => {
  const table = () => ({
    smoke_mode: false,
    follow_request: { $delay: 1, value: null },
  });

  it("loads, saves once, previews the settings and handles the link", async () => {
    const { context, page } = await openWindow("#overlay-last-follow", table(), ([token]) => {
      window.__fakeHandlers = {
        follow_request: ({ data }) => {
          if (data.action === "context") return { streamer: "lumi", account_id: "7", settings: { title: "Salut", titleSize: 500 } };
          if (data.action === "link_context") return null;
          if (data.action === "link_issue") return { overlay_id: "last-follow", streamer: "lumi", token, expires_at: "2099-01-01T00:00:00Z" };
          if (data.action === "link_revoke") return null;
          return null;
        },
      };
    }, [TOKEN]);
    await page.waitForSelector('[data-testid="follow-editor"][data-ready="true"]');
    assert.equal(await page.textContent('[data-testid="follow-streamer"]'), "@lumi");
    // The loaded settings are saved back once, normalised.
    const saves = await waitForCalls(page, "follow_request", undefined, 3);
    await page.waitForSelector('[data-testid="follow-editor"][data-saved="true"]');
    const save = (await callsOf(page, "follow_request")).find((call) => call.args.data.action === "save");
    assert.equal(save.args.data.settings.titleSize, 90);
    assert.ok(saves.length >= 3);

    // An edit reaches the preview as a settings message.
    await page.fill('[data-testid="follow-title"]', "Nouveau");
    await waitReceived(page, "follow-frame", (message) => message.type === "follow:settings" && message.settings.title === "Nouveau");

    // A ready message from another frame of the same origin changes nothing.
    await page.evaluate(() => {
      const other = document.createElement("iframe");
      other.srcdoc = `<script>parent.postMessage({type:"follow:status",denied:true}, "*")</script>`;
      document.body.append(other);
    });
    await page.evaluate(() => {
      const frame = document.querySelector('[data-testid="follow-frame"]').contentWindow;
      frame.eval('parent.postMessage({ type: "follow:status", connected: true }, location.origin)');
    });
    await page.waitForSelector("text=API connectée · en attente d’un follow");
    assert.notEqual(await page.textContent(".follow-status"), "Accès refusé : renouvelle ton lien");

    // Issue, copy, revoke.
    await page.click('[data-testid="follow-issue"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="follow-link"]').value.includes("token=ovl_"));
    await waitReceived(page, "follow-frame", (message) => message.type === "follow:connect" && message.streamer === "lumi");
    await page.click('[data-testid="follow-copy"]');
    const copies = await waitForCalls(page, "overlay_link");
    assert.match(copies[0].args.link, /\/overlays\/last-follow\/overlay\?streamer=lumi&token=ovl_/);
    await page.click('[data-testid="follow-revoke"]');
    await page.click('[data-testid="confirmation-confirm"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="follow-link"]').value === "");
    await waitReceived(page, "follow-frame", (message) => message.type === "follow:clear");
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });

  it("reloads once for a sign-out, not at every snapshot", async () => {
    // An engine whose context still names the account that signed out.
    const { context, page } = await openWindow("#overlay-last-follow", table(), () => {
      window.__fakeHandlers = {
        follow_request: ({ data }) => (data.action === "context" ? { streamer: "gone_account", account_id: null, settings: {} } : null),
      };
    });
    await page.waitForSelector('[data-testid="follow-editor"][data-ready="true"]');
    const contexts = async () => (await callsOf(page, "follow_request")).filter((call) => call.args.data.action === "context").length;
    const before = await contexts();
    for (let i = 0; i < 5; i += 1) {
      await push(page, "engine:event", { kind: "snapshot", data: { generation: i + 2, auth: { status: "signed_out", account: null } } });
    }
    await waitQuiet(page, 500);
    assert.ok((await contexts()) - before <= 1, `${(await contexts()) - before} reloads for 5 snapshots`);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });
});

describe("follow-alerts editor window", () => {
  it("previews edits, imports a picture and runs the test and clear actions", async () => {
    const { context, page } = await openWindow("#overlay-follow-alerts", { smoke_mode: false, copy_follow_alert_link: null }, ([id, png]) => {
      const link = "https://overlays.korrin.fr/overlays/follow-alerts/overlay?streamer=lumi&token=ovl_" + "b".repeat(43);
      window.__fakeHandlers = {
        follow_alert_request: ({ data }) => {
          if (data.action === "context") return { streamer: "lumi", settings: { before: "Bienvenue" }, assets: [], link };
          if (data.action === "import") return { settings: { ...data.settings, images: [id] }, assets: [{ id, name: data.image.name, src: "data:image/png;base64," + png }] };
          return null;
        },
      };
    }, [ID, PNG]);
    await page.waitForSelector('[data-testid="alert-editor"][data-ready="true"]');
    await page.fill('[data-testid="alert-after"]', "merci");
    await waitReceived(page, "alert-frame", (message) => message.type === "alert:settings" && message.settings.after === "merci");
    await page.waitForSelector('[data-testid="alert-editor"][data-saved="true"]');
    assert.equal(await page.textContent('[data-testid="alert-sample"]'), "Bienvenue brindle_fan merci");

    // A 2000 × 1000 picture drawn by the browser itself.
    const drawn = await page.evaluate(() => {
      const canvas = document.createElement("canvas");
      canvas.width = 2000;
      canvas.height = 1000;
      canvas.getContext("2d").fillRect(0, 0, 2000, 1000);
      return canvas.toDataURL("image/png").split(",")[1];
    });
    await page.setInputFiles('[data-testid="alert-images"]', { name: "rose.png", mimeType: "image/png", buffer: Buffer.from(drawn, "base64") });
    await page.waitForFunction(() => document.querySelector('[data-testid="alert-remove-0"]') || document.querySelector('[role="alert"]'));
    assert.equal(await page.$eval("body", () => document.querySelector('[role="alert"]')?.textContent ?? ""), "");
    const imports = (await callsOf(page, "follow_alert_request")).filter((call) => call.args.data.action === "import");
    assert.equal(imports.length, 1);
    assert.match(imports[0].args.data.image.src, /^data:image\/png;base64,/);
    const size = await page.evaluate(async (src) => {
      const image = new Image();
      image.src = src;
      await image.decode();
      return [image.naturalWidth, image.naturalHeight];
    }, imports[0].args.data.image.src);
    assert.deepEqual(size, [512, 256]);

    await page.fill('[data-testid="alert-username"]', "a b");
    assert.equal(await page.isDisabled('[data-testid="alert-test"]'), true);
    assert.equal(await page.isDisabled('[data-testid="alert-test-obs"]'), true);
    await page.fill('[data-testid="alert-username"]', "abc");
    await page.click('[data-testid="alert-test-obs"]');
    await page.waitForSelector('text=Alerte de test envoyée à OBS.');
    await page.click('[data-testid="alert-clear-obs"]');
    await page.click('[data-testid="confirmation-confirm"]');
    await page.waitForSelector('text=File d’alertes vidée.');
    const actions = (await callsOf(page, "follow_alert_request")).map((call) => call.args.data);
    assert.deepEqual(
      actions.filter((data) => data.action === "test" || data.action === "clear"),
      [
        { action: "test", streamer: "lumi", username: "abc" },
        { action: "clear", streamer: "lumi" },
      ],
    );
    await page.click('[data-testid="alert-copy"]');
    const copies = await waitForCalls(page, "copy_follow_alert_link");
    assert.match(copies[0].args.link, /follow-alerts\/overlay\?streamer=lumi/);
    await page.click('[data-testid="alert-test"]');
    await waitReceived(page, "alert-frame", (message) => message.type === "alert:test" && message.username === "abc");
    assert.ok((await received(page, "alert-frame")).length > 0);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });
});
