// The interactions-overlay page of the main window in Chromium, with the real
// browser database and a fake shell: projects created and renamed come back
// after a reload, and a PNG export sends the shell an image whose pixels are
// those of the composition (hidden blocks left out, pictures fitted and scaled).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { baseTable, signedInAs, snapshot } from "./fixtures.mjs";
import { callsOf, openView, push, startHarness, waitForCalls, waitInPage, waitQuiet } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const panel = '[data-testid="gifts-panel"]';
const profiles = { profiles: [{ id: "prof", name: "Profil rose", items: [{ id: "a1", name: "Lion", enabled: false, text: "Lion", tone: "malus", event: "NewGift", giftNames: [], gifts: [] }] }] };

async function overlayPage(overlayProfiles = profiles, extra = {}) {
  const context = await harness.browser.newContext({ locale: "fr-FR" });
  const table = baseTable({ "engine_request:statistics": { $hold: "never" }, "engine_request:gift_overlay": overlayProfiles, ...extra });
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

/** The stored workspace, as the browser database holds it now. */
function readStored(page) {
  return page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("brindle.gifts.v1", 1);
        open.onerror = () => reject(String(open.error));
        open.onsuccess = () => {
          const request = open.result.transaction("workspace", "readonly").objectStore("workspace").get("current");
          request.onsuccess = () => {
            open.result.close();
            resolve(request.result);
          };
          request.onerror = () => reject(String(request.error));
        };
      }),
  );
}

/** Waits until the store wrote the last change, then reads it back. */
async function savedWorkspace(page) {
  await page.waitForSelector(`${panel}[data-saved="true"]`);
  return readStored(page);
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

const composition = (patch) => ({ id: "p", name: "Composition", width: 900, height: 900, background: "#101018", transparent: false, spacing: 28, blocks: [], ...patch });

async function seedAndShow(page, workspace) {
  await seed(page, workspace);
  await page.reload();
  await page.waitForSelector('[data-testid="live-status"]');
  await showPage(page);
}

/** The canvas on screen: project point → screen point, and one screen pixel in project pixels. */
async function canvasGeometry(page) {
  const selector = '[data-testid="gifts-canvas"]';
  await page.locator(selector).scrollIntoViewIfNeeded();
  const box = await page.locator(selector).boundingBox();
  const view = await page.$eval(selector, (svg) => [svg.viewBox.baseVal.width, svg.viewBox.baseVal.height]);
  return {
    box,
    pixel: view[0] / box.width + 0.01,
    toScreen: (x, y) => ({ x: box.x + (x * box.width) / view[0], y: box.y + (y * box.height) / view[1] }),
  };
}

async function drag(page, from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 4 });
  await page.mouse.move(to.x, to.y, { steps: 4 });
  await page.mouse.up();
}

/** A picture file of a given type made by the page's canvas: {name, mimeType, bytes}. */
async function picture(page, type, width, height) {
  const bytes = await page.evaluate(
    async ([type, width, height]) => {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext("2d");
      context.fillStyle = "#3366ff";
      context.fillRect(0, 0, width, height);
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, type));
      return Array.from(new Uint8Array(await blob.arrayBuffer()));
    },
    [type, width, height],
  );
  return { name: `picture.${type.split("/")[1]}`, mimeType: type, bytes };
}

/** Drops files on an element of the page, as a file manager would. */
function dropFiles(page, selector, files) {
  return page.evaluate(
    ([selector, files]) => {
      const transfer = new DataTransfer();
      for (const file of files) transfer.items.add(new File([new Uint8Array(file.bytes)], file.name, { type: file.mimeType }));
      const target = document.querySelector(selector).querySelector("rect") ?? document.querySelector(selector);
      const rect = target.getBoundingClientRect();
      const init = { bubbles: true, cancelable: true, dataTransfer: transfer, clientX: rect.x + 5, clientY: rect.y + 5 };
      target.dispatchEvent(new DragEvent("dragover", init));
      target.dispatchEvent(new DragEvent("drop", init));
    },
    [selector, files],
  );
}

describe("interactions overlay page", () => {
  it("keeps created projects and edited blocks in the browser database across a reload", async () => {
    const { context, page } = await overlayPage();
    const select = '[data-testid="gifts-project"]';
    assert.deepEqual(await page.$$eval(`${select} option`, (options) => options.map((o) => o.textContent)), ["Projet sans titre"]);
    await page.click('[data-testid="gifts-new-project"]');
    await page.click('[data-testid="gifts-composition-settings"] summary');
    await page.fill('[data-testid="gifts-name"]', "Mon overlay");
    await page.click('[data-testid="gifts-add-block"]');
    // Ctrl + Z inside the text field belongs to the field: an undo of the project would empty the selection.
    await page.fill('[data-testid="gifts-text"]', "Merci");
    await page.keyboard.press("Control+z");
    assert.equal(await page.locator('[data-testid="gifts-text"]').isVisible(), true);
    await page.fill('[data-testid="gifts-text"]', "Merci pour la rose");
    await page.fill('[data-testid="gifts-font-size"]', "40");
    await page.press('[data-testid="gifts-font-size"]', "Enter");
    // The option shows the new name in the same render that marks the workspace unsaved.
    await waitInPage(
      page,
      ([panel, select]) =>
        document.querySelector(panel).dataset.saved === "true" &&
        Array.from(document.querySelectorAll(`${select} option`)).some((option) => option.textContent === "Mon overlay") &&
        // Wrapped in the canvas at 40 pixels.
        Array.from(document.querySelectorAll('[data-testid="gifts-canvas"] tspan'), (line) => line.textContent).join(" ") === "Merci pour la rose",
      [panel, select],
    );
    const id = await page.getAttribute(panel, "data-project-id");

    // A width past the largest size is brought back to it when the field is left.
    await page.fill('[data-testid="gifts-width"]', "5000");
    await page.press('[data-testid="gifts-width"]', "Tab");
    await waitInPage(page, () => document.querySelector('[data-testid="gifts-width"]').value === "1800");
    const edited = (await savedWorkspace(page)).projects[1];
    assert.equal(edited.width, 1800);
    assert.equal(edited.blocks.length, 1);
    assert.equal(edited.blocks[0].fontSize, 40);

    await page.reload();
    await page.waitForSelector('[data-testid="live-status"]');
    await showPage(page);
    assert.equal(await page.getAttribute(panel, "data-project-id"), id);
    assert.deepEqual(await page.$$eval(`${select} option`, (options) => options.map((o) => o.textContent)), ["Projet sans titre", "Mon overlay"]);
    const [stored] = (await readStored(page)).projects[1].blocks;
    assert.equal(stored.text, "Merci pour la rose");
    assert.equal(stored.fontSize, 40);
    assert.equal(await page.getAttribute('[data-testid="gifts-canvas"]', "aria-label"), "Composition : 1 blocs");

    // Deleting asks first, then selects the first remaining project.
    await page.click('[data-testid="gifts-delete-project"]');
    await page.click('[data-testid="confirmation-confirm"]');
    await waitInPage(page, (selector) => document.querySelectorAll(`${selector} option`).length === 1, select);
    assert.equal(await page.locator('[data-testid="gifts-delete-project"]').isDisabled(), true);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });

  it("says why a project published under another account cannot be deleted, signed out or signed in", async () => {
    const reason =
      "Ce projet est publié avec le compte TikTok autre_compte. Connecte-toi avec ce compte et révoque son lien OBS avant de le supprimer.";
    const workspace = {
      version: 1,
      selected: "elsewhere",
      projects: [composition({ id: "free", name: "Libre" }), composition({ id: "elsewhere", name: "Ailleurs", broadcast: { streamer: "autre_compte" } })],
    };
    for (const [name, extra] of [
      ["signed out", {}],
      ["signed in as another account", { "engine_request:snapshot": signedInAs("lea_live") }],
    ]) {
      const { context, page } = await overlayPage(profiles, extra);
      await seedAndShow(page, workspace);
      const remove = page.locator('[data-testid="gifts-delete-project"]');
      assert.equal(await remove.isDisabled(), true, name);
      assert.equal(await remove.getAttribute("title"), reason, name);
      assert.equal(await page.textContent('[data-testid="gifts-published-elsewhere"]'), reason, name);
      // The other project can still be deleted, and says nothing of the kind.
      await page.selectOption('[data-testid="gifts-project"]', "free");
      await waitInPage(page, () => document.querySelector('[data-testid="gifts-panel"]').dataset.projectId === "free");
      assert.equal(await remove.isDisabled(), false, name);
      assert.equal(await page.locator('[data-testid="gifts-published-elsewhere"]').count(), 0, name);
      assert.deepEqual((await readStored(page)).projects.map((entry) => entry.id), ["free", "elsewhere"], name);
      assert.deepEqual(page.pageErrors, [], name);
      await context.close();
    }
  });

  it("asks the profiles again only when the interactions change, not on every snapshot of a live", async () => {
    const { context, page } = await overlayPage();
    const profileCalls = async () => (await callsOf(page, "engine_request", "engine_request:gift_overlay")).length;
    await waitForCalls(page, "engine_request", "engine_request:gift_overlay");
    await waitQuiet(page, 500);
    const before = await profileCalls();
    // A live: the engine sends a new snapshot on every state change, the interactions as they were.
    for (let generation = 2; generation < 22; generation += 1) {
      await push(page, "engine:event", {
        kind: "snapshot",
        data: snapshot({ generation, states: { ...snapshot().states, tiktok: { status: generation < 21 ? "connected" : "connecting", text: `Live · ${generation}` } } }),
      });
      if (generation === 2) await waitInPage(page, () => document.querySelector('[data-testid="live-status"]').textContent === "LIVE CONNECTÉ");
    }
    await waitInPage(page, () => document.querySelector('[data-testid="live-status"]').textContent === "CONNEXION EN COURS");
    await waitQuiet(page, 500);
    assert.equal(await profileCalls(), before);
    // A change of the interactions asks again.
    await push(page, "engine:event", { kind: "snapshot", data: snapshot({ generation: 30, interactions: { ...snapshot().interactions, region: "BE" } }) });
    await waitForCalls(page, "engine_request", "engine_request:gift_overlay", before + 1);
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
    await page.waitForSelector('[data-testid="gifts-canvas"]');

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

    const readPixels = (bytes, points) =>
      page.evaluate(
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
    const points = [
      ["background", 5, 5, [0x20, 0x40, 0x80, 255]],
      ["red picture", 76, 76, [255, 0, 0, 255]],
      ["hidden linked block", 256, 76, [0x20, 0x40, 0x80, 255]],
      ["scaled picture", 262, 202, [255, 255, 0, 255]],
      ["letterbox above the scaled picture", 262, 130, [0x20, 0x40, 0x80, 255]],
    ];
    const pixels = await readPixels(bytes, points);
    points.forEach(([name, , , colour], i) => assert.deepEqual(pixels[i], colour, name));

    // A second export, now with a transparent background, starts from an
    // empty picture: nothing of the first one shows through.
    await page.click('[data-testid="gifts-composition-settings"] summary');
    await page.click('[data-testid="gifts-transparent"]');
    await page.evaluate(() => (window.__png = null));
    await page.click('[data-testid="gifts-export"]');
    await waitInPage(page, () => window.__png !== null, undefined, 20000);
    const again = Buffer.from(await page.evaluate(() => window.__png));
    const transparent = [
      ["cleared background", 5, 5, [0, 0, 0, 0]],
      ["red picture again", 76, 76, [255, 0, 0, 255]],
      ["cleared letterbox", 262, 130, [0, 0, 0, 0]],
    ];
    const cleared = await readPixels(again, transparent);
    transparent.forEach(([name, , , colour], i) => assert.deepEqual(cleared[i], colour, name));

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

  it("selects by click and marquee, drags groups within the composition, moves and undoes with the keyboard", async () => {
    const { context, page } = await overlayPage();
    const [a, b, c] = ["a", "b", "c"].map((id, i) => block({ id, x: [100, 300, 100][i], y: [100, 100, 400][i] }));
    await seedAndShow(page, { version: 1, selected: "p", projects: [composition({ blocks: [a, b, c] })] });
    const canvas = await canvasGeometry(page);
    const at = (x, y) => canvas.toScreen(x, y);
    const positions = async () => Object.fromEntries((await savedWorkspace(page)).projects[0].blocks.map((entry) => [entry.id, [entry.x, entry.y]]));
    const selected = () => page.$$eval('[data-testid="gifts-block"][data-selected="true"]', (nodes) => nodes.map((node) => node.dataset.blockId));

    // A click selects one block; dragging it moves it by the pointer's offset in project pixels.
    await drag(page, at(156, 156), at(256, 206));
    assert.deepEqual(await selected(), ["a"]);
    await waitInPage(page, () => document.querySelector('[data-testid="gifts-panel"]').dataset.saved === "true");
    let moved = await positions();
    assert.ok(Math.abs(moved.a[0] - 200) <= canvas.pixel && Math.abs(moved.a[1] - 150) <= canvas.pixel, `a at ${moved.a}`);
    assert.ok(moved.a.every(Number.isInteger), "a drag lands on whole pixels");
    assert.deepEqual([moved.b, moved.c], [[300, 100], [100, 400]]);

    // A marquee from empty space selects every block it touches.
    await drag(page, at(20, 20), at(450, 280));
    assert.deepEqual((await selected()).sort(), ["a", "b"]);
    await page.waitForSelector('[data-testid="gifts-bulk-properties"]');

    // Arrow keys on the focused canvas move the group: 1 pixel, 10 with Shift.
    const before = await positions();
    for (const key of ["ArrowRight", "ArrowRight", "ArrowRight", "Shift+ArrowDown"]) await page.keyboard.press(key);
    await waitInPage(page, () => document.querySelector('[data-testid="gifts-panel"]').dataset.saved === "true");
    moved = await positions();
    for (const id of ["a", "b"]) assert.deepEqual(moved[id], [before[id][0] + 3, before[id][1] + 10], id);
    assert.deepEqual(moved.c, before.c);

    // Ctrl + Z takes back the last move and empties the selection.
    await page.keyboard.press("Control+z");
    await waitInPage(page, () => document.querySelectorAll('[data-testid="gifts-block"][data-selected="true"]').length === 0);
    moved = await positions();
    for (const id of ["a", "b"]) assert.deepEqual(moved[id], [before[id][0] + 3, before[id][1]], id);

    // Ctrl + click builds a group; dragged far right, it stops at the edge with its gap kept.
    await page.keyboard.down("Control");
    await page.mouse.click(...Object.values(at(moved.a[0] + 50, moved.a[1] + 50)));
    await page.mouse.click(...Object.values(at(moved.b[0] + 50, moved.b[1] + 50)));
    await page.keyboard.up("Control");
    assert.deepEqual((await selected()).sort(), ["a", "b"]);
    const gap = moved.b[0] - moved.a[0];
    await drag(page, at(moved.a[0] + 50, moved.a[1] + 50), { x: canvas.box.x + canvas.box.width + 300, y: at(0, moved.a[1] + 50).y });
    await waitInPage(page, () => document.querySelector('[data-testid="gifts-panel"]').dataset.saved === "true");
    moved = await positions();
    assert.equal(moved.b[0] + 112, 900);
    assert.equal(moved.b[0] - moved.a[0], gap);

    // Delete asks, then removes the selected blocks.
    await page.keyboard.press("Delete");
    await page.click('[data-testid="confirmation-confirm"]');
    await waitInPage(page, () => document.querySelectorAll('[data-testid="gifts-block"]').length === 1);
    assert.deepEqual(Object.keys(await positions()), ["c"]);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });

  it("adds pictures from files as PNG and refuses an eleventh picture or a foreign file", async () => {
    const { context, page } = await overlayPage();
    const red = await solid(page, "#ff0000", 8, 8);
    const eight = Array.from({ length: 8 }, (_, i) => ({ id: `p${i}`, source: red }));
    await seedAndShow(page, { version: 1, selected: "p", projects: [composition({ blocks: [block({ id: "full", x: 20, y: 20, images: eight }), block({ id: "free", x: 20, y: 400 })] })] });
    const jpeg = await picture(page, "image/jpeg", 2000, 500);

    // Three files dropped on a block of eight pictures: refused as a whole.
    await dropFiles(page, '[data-block-id="full"]', [jpeg, jpeg, jpeg]);
    await page.waitForSelector(`${panel} [role="alert"]`);
    assert.equal(await page.textContent(`${panel} [role="alert"] .banner-text`), "Un bloc peut contenir au maximum 10 images.");

    // A large JPEG dropped on the other block is stored as a PNG of at most 1,024 pixels a side.
    await dropFiles(page, '[data-block-id="free"]', [jpeg]);
    await waitInPage(page, () => document.querySelectorAll('[data-block-id="free"] image').length === 1);
    const stored = (await savedWorkspace(page)).projects[0].blocks.find((entry) => entry.id === "free");
    assert.match(stored.images[0].source, /^data:image\/png;base64,/);
    const size = await page.evaluate(async (source) => {
      const bitmap = await createImageBitmap(await (await fetch(source)).blob());
      return [bitmap.width, bitmap.height];
    }, stored.images[0].source);
    assert.deepEqual(size, [1024, 256]);

    // Through the file field of the selected block; a text file is refused.
    await page.setInputFiles('[data-testid="gifts-images"]', [{ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("bonjour") }]);
    await waitInPage(page, (selector) => document.querySelector(selector)?.textContent === "Choisis une image PNG, JPEG, WebP ou GIF de moins de 12 Mio.", `${panel} [role="alert"] .banner-text`);
    assert.equal((await savedWorkspace(page)).projects[0].blocks[1].images.length, 1);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });

  it("never shows a blank page for bad stored data, leaves the stored projects untouched, and loses a damaged record alone", async () => {
    const { context, page } = await overlayPage();
    const png = await solid(page, "#00ff00", 4, 4);
    const good = (patch = {}) => composition({ id: crypto.randomUUID(), name: "Gardé", ...patch });
    const workspaceOf = (projects) => ({ version: 1, selected: projects[0].id, projects });
    const cases = [
      ["not an object", "garbage"],
      ["101 projects", workspaceOf(Array.from({ length: 101 }, () => good()))],
      ["no sound project left", workspaceOf([good({ width: 5000 }), good({ blocks: "none" })])],
    ];
    for (const [name, value] of cases) {
      await seed(page, value);
      await page.reload();
      await page.waitForSelector('[data-testid="live-status"]');
      await page.click('[data-testid="nav-overlays"]');
      await page.click('[data-testid="nav-interactions-overlay"]');
      await page.waitForSelector('main [role="status"]:has-text("Sauvegarde Interactions overlay illisible. Les données existantes ont été conservées.")', { timeout: 20000 });
      assert.deepEqual(await readStored(page), value, name);
      assert.deepEqual(page.pageErrors, [], name);
    }

    // Identities past their bound (a profile id of 300 characters, an action id of 120), a
    // second project with a taken id, a block in an unknown font or with a remote picture:
    // each is lost alone, the sound projects and blocks open.
    const twin = block({ id: "twin", text: "Premier" });
    const longProfile = "p".repeat(300);
    const damaged = {
      version: 1,
      selected: "linked-long",
      projects: [
        good({ id: "kept", name: "Gardé", blocks: [twin, { ...twin, text: "Second" }, block({ font: "Comic Sans MS" }), block({ text: "Sain" })] }),
        good({ id: "kept", name: "Même id" }),
        good({ id: "linked-long", name: "Profil trop long", source: { profileId: longProfile, profileName: "Long", excluded: [] } }),
        good({
          id: "linked",
          name: "Lié",
          source: { profileId: "prof", profileName: "Profil rose", excluded: [] },
          blocks: [
            block({ id: "long-action", link: { profileId: "prof", actionId: "a".repeat(120), state: "active" } }),
            block({ id: "remote", images: [{ id: "r", source: "https://example.com/rose.png" }] }),
            block({ id: "fine", text: "Lien", link: { profileId: "prof", actionId: "a1", state: "disabled" } }),
          ],
        }),
      ],
    };
    await seedAndShow(page, damaged);
    assert.deepEqual(await page.$$eval('[data-testid="gifts-project"] option', (options) => options.map((o) => o.textContent)), ["Gardé", "Lié"]);
    assert.equal(await page.getAttribute(panel, "data-project-id"), "kept");
    assert.equal(await page.getAttribute('[data-testid="gifts-canvas"]', "aria-label"), "Composition : 2 blocs");
    // The next write keeps the sound records only.
    await page.click('[data-testid="gifts-add-block"]');
    const written = await savedWorkspace(page);
    assert.deepEqual(
      written.projects.map((entry) => [entry.id, entry.blocks.length]),
      [
        ["kept", 3],
        ["linked", 1],
      ],
    );
    assert.equal(written.projects[1].blocks[0].id, "fine");
    assert.deepEqual(page.pageErrors, []);

    // Blocks past the edge load normally, with the warning, and every project stays listed.
    const outside = workspaceOf([good({ blocks: [block({ x: 850, y: 20, images: [{ id: "g", source: png }] })] }), good({ name: "Autre" })]);
    await seedAndShow(page, outside);
    await page.waitForSelector(`${panel} .io-warning:has-text("Certains blocs dépassent de la composition")`);
    assert.equal(await page.locator('[data-testid="gifts-project"] option').count(), 2);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });

  it("generates a linked project from a profile and keeps a deleted action out of it", async () => {
    const item = (id, patch) => ({ id, name: id, enabled: true, text: `Texte ${id}`, tone: "bonus", event: "NewShare", giftNames: [], gifts: [], ...patch });
    const { context, page } = await overlayPage({
      profiles: [{ id: "soiree", name: "Soirée", items: [item("a"), item("b", { tone: "malus" }), item("c", { enabled: false })] }],
    });
    await page.click('[data-testid="gifts-generator"] summary');
    await waitInPage(page, () => document.querySelector('[data-testid="gifts-generation-profile"] option')?.textContent === "Soirée · 2 actions cochées");
    await page.click('[data-testid="gifts-generate-profile"]');
    await page.waitForSelector('[data-testid="gifts-source"]', { timeout: 20000 });
    assert.match(await page.textContent('[data-testid="gifts-source"]'), /^Lié au profil : Soirée/);
    let project = (await savedWorkspace(page)).projects[1];
    assert.equal(project.name, "Overlay · Soirée");
    assert.deepEqual(project.blocks.map((entry) => [entry.link.actionId, entry.color]), [["a", "#6dff00"], ["b", "#ff2828"]]);

    // The block of "a" goes; a later sync with the profile does not bring it back.
    await page.click('[data-testid="gifts-block-entry"] >> nth=0');
    await page.waitForSelector('[data-testid="gifts-action-link"]');
    assert.equal(await page.textContent('[data-testid="gifts-action-link"] strong'), "Lié à « a »");
    await page.click('[data-testid="gifts-delete-block"]');
    await page.click('[data-testid="confirmation-confirm"]');
    await waitInPage(page, () => document.querySelectorAll('[data-testid="gifts-block"]').length === 1);
    await page.click('[data-testid="gifts-undo"]');
    await waitInPage(page, () => document.querySelectorAll('[data-testid="gifts-block"]').length === 2);
    await page.click('[data-testid="gifts-redo"]');
    await waitInPage(page, () => document.querySelectorAll('[data-testid="gifts-block"]').length === 1);
    project = (await savedWorkspace(page)).projects[1];
    assert.deepEqual(project.source.excluded, ["a"]);
    await page.reload();
    await page.waitForSelector('[data-testid="live-status"]');
    await showPage(page);
    await waitForCalls(page, "engine_request", "engine_request:gift_overlay", 1);
    await waitInPage(page, () => !document.querySelector('[data-testid="gifts-source"]')?.textContent.includes("Mise à jour"));
    assert.equal(await page.locator('[data-testid="gifts-block"]').count(), 1);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });
});
