// The interactions-overlay page of the main window in Chromium, with the real
// browser database and a fake shell: projects created and renamed come back
// after a reload, and a PNG export sends the shell an image whose pixels are
// those of the composition (hidden blocks left out, pictures fitted and scaled).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { baseTable } from "./fixtures.mjs";
import { openView, startHarness, waitInPage } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const panel = '[data-testid="gifts-panel"]';
const profiles = { profiles: [{ id: "prof", name: "Profil rose", items: [{ id: "a1", name: "Lion", enabled: false, text: "Lion", tone: "malus", event: "NewGift", giftNames: [], gifts: [] }] }] };

async function overlayPage() {
  const context = await harness.browser.newContext({ locale: "fr-FR" });
  const table = baseTable({ "engine_request:statistics": { $hold: "never" }, "engine_request:gift_overlay": profiles });
  const page = await openView(context, harness.url, { bridge: { label: "main", table } });
  await page.waitForSelector('[data-testid="live-status"]');
  await showPage(page);
  return { context, page };
}

async function showPage(page) {
  await page.click('[data-testid="nav-overlays"]');
  await page.click('[data-testid="nav-interactions-overlay"]');
  await page.waitForSelector(`${panel}[data-saved="true"]`, { timeout: 20000 });
}

/** Writes a workspace straight into the browser database, as an earlier run would have left it. */
function seed(page, workspace) {
  return page.evaluate(
    (workspace) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("brindle.gifts.v1", 1);
        open.onupgradeneeded = () => open.result.createObjectStore("workspace");
        open.onerror = () => reject(String(open.error));
        open.onsuccess = () => {
          const transaction = open.result.transaction("workspace", "readwrite");
          transaction.objectStore("workspace").put(workspace, "current");
          transaction.oncomplete = () => {
            open.result.close();
            resolve();
          };
          transaction.onerror = () => reject(String(transaction.error));
        };
      }),
    workspace,
  );
}

/** A PNG data URL of one colour, made by the page's canvas. */
function solid(page, colour, width, height) {
  return page.evaluate(
    ([colour, width, height]) => {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext("2d");
      context.fillStyle = colour;
      context.fillRect(0, 0, width, height);
      return canvas.toDataURL("image/png");
    },
    [colour, width, height],
  );
}

const block = (patch) => ({
  id: crypto.randomUUID(),
  x: 0,
  y: 0,
  scale: 1,
  images: [],
  icon: "",
  text: "",
  color: "#ffffff",
  stroke: "#000000",
  font: "Arial",
  fontSize: 22,
  strokeWidth: 0,
  align: "center",
  textPosition: "bottom",
  ...patch,
});

describe("interactions overlay page", () => {
  it("keeps created and renamed projects in the browser database across a reload", async () => {
    const { context, page } = await overlayPage();
    const select = '[data-testid="gifts-project"]';
    assert.deepEqual(await page.$$eval(`${select} option`, (options) => options.map((o) => o.textContent)), ["Projet sans titre"]);
    await page.click('[data-testid="gifts-new-project"]');
    await page.fill('[data-testid="gifts-name"]', "Mon overlay");
    // The option shows the new name in the same render that marks the workspace unsaved.
    await waitInPage(
      page,
      ([panel, select]) =>
        document.querySelector(panel).dataset.saved === "true" &&
        Array.from(document.querySelectorAll(`${select} option`)).some((option) => option.textContent === "Mon overlay"),
      [panel, select],
    );
    const id = await page.getAttribute(panel, "data-project-id");

    await page.reload();
    await page.waitForSelector('[data-testid="live-status"]');
    await showPage(page);
    assert.equal(await page.getAttribute(panel, "data-project-id"), id);
    assert.deepEqual(await page.$$eval(`${select} option`, (options) => options.map((o) => o.textContent)), ["Projet sans titre", "Mon overlay"]);

    // Deleting asks first, then selects the first remaining project.
    await page.click('[data-testid="gifts-delete-project"]');
    await page.click('[data-testid="confirmation-confirm"]');
    await waitInPage(page, (selector) => document.querySelectorAll(`${selector} option`).length === 1, select);
    assert.equal(await page.locator('[data-testid="gifts-delete-project"]').isDisabled(), true);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });

  it("exports the composition's pixels to the shell and shows the saved path", async () => {
    const { context, page } = await overlayPage();
    const red = await solid(page, "#ff0000", 8, 8);
    const green = await solid(page, "#00ff00", 8, 8);
    const yellow = await solid(page, "#ffff00", 16, 8);
    const project = {
      id: "projet-test",
      name: "Test export",
      width: 400,
      height: 320,
      background: "#204080",
      transparent: false,
      spacing: 28,
      source: { profileId: "prof", profileName: "Profil rose", excluded: [] },
      blocks: [
        block({ x: 20, y: 20, images: [{ id: "r", source: red }] }),
        // Linked to an unticked action: kept in place but neither drawn nor exported.
        block({ x: 200, y: 20, images: [{ id: "g", source: green }], link: { profileId: "prof", actionId: "a1", state: "active" } }),
        // A 2:1 picture at twice the size: 224 × 112 in the middle of a 224-pixel cell.
        block({ x: 150, y: 90, scale: 2, images: [{ id: "y", source: yellow }] }),
      ],
    };
    await seed(page, { version: 1, selected: project.id, projects: [project] });
    await page.reload();
    await page.waitForSelector('[data-testid="live-status"]');
    await showPage(page);
    assert.equal(await page.getAttribute(panel, "data-project-id"), "projet-test");
    await page.waitForSelector('[data-testid="gifts-render"]');

    await page.evaluate(() => {
      window.__fakeHandlers = {
        export_gifts_png: (bytes) => {
          window.__png = Object.values(bytes);
          return "/home/nova/Test-export.png";
        },
      };
    });
    await page.click('[data-testid="gifts-export"]');
    await page.waitForSelector('[data-testid="gifts-notice"] [role="status"]', { timeout: 20000 });
    assert.equal(await page.textContent('[data-testid="gifts-notice"] .banner-text'), "PNG enregistré : /home/nova/Test-export.png");

    const bytes = Buffer.from(await page.evaluate(() => window.__png));
    assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [400, 320]);

    const points = [
      ["background", 5, 5, [0x20, 0x40, 0x80, 255]],
      ["red picture", 76, 76, [255, 0, 0, 255]],
      ["hidden linked block", 256, 76, [0x20, 0x40, 0x80, 255]],
      ["scaled picture", 262, 202, [255, 255, 0, 255]],
      ["letterbox above the scaled picture", 262, 130, [0x20, 0x40, 0x80, 255]],
    ];
    const pixels = await page.evaluate(
      async ([bytes, points]) => {
        const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: "image/png" }));
        const canvas = document.createElement("canvas");
        canvas.width = bitmap.width;
        canvas.height = bitmap.height;
        const context = canvas.getContext("2d");
        context.drawImage(bitmap, 0, 0);
        return points.map(([, x, y]) => Array.from(context.getImageData(x, y, 1, 1).data));
      },
      [[...bytes], points],
    );
    points.forEach(([name, , , colour], i) => assert.deepEqual(pixels[i], colour, name));

    // The sync with the profile marked the unticked action's block.
    await waitInPage(page, () => window.__fake.callsOf("engine_request", "engine_request:gift_overlay").length > 0);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });

  it("shows the shell's refusal after the export failure sentence", async () => {
    const { context, page } = await overlayPage();
    const red = await solid(page, "#ff0000", 8, 8);
    const project = { id: "p", name: "P", width: 900, height: 900, background: "#000000", transparent: true, spacing: 28, blocks: [block({ images: [{ id: "r", source: red }] })] };
    await seed(page, { version: 1, selected: "p", projects: [project] });
    await page.reload();
    await page.waitForSelector('[data-testid="live-status"]');
    await showPage(page);
    await page.evaluate(() => {
      window.__fakeHandlers = { export_gifts_png: () => Promise.reject("Dimensions PNG invalides.") };
    });
    await page.click('[data-testid="gifts-export"]');
    await page.waitForSelector(`${panel} [role="alert"]`, { timeout: 20000 });
    assert.equal(
      await page.textContent(`${panel} [role="alert"] .banner-text`),
      "L’export PNG a échoué. Réessaie après avoir vérifié tes images et l’emplacement choisi. Dimensions PNG invalides.",
    );
    assert.equal(await page.locator('[data-testid="gifts-notice"] [role="status"]').count(), 0);
    await context.close();
  });
});
