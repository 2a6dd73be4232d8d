// Pictures of the interactions overlay editor for a visual check, with a fake
// shell: an empty project, a project generated from a profile, a composition of
// many blocks, a selection with its guides, and a PNG as the export writes it.
// Into $BRINDLE_SHOTS, default build/interactions-overlay-shots.
//   node frontend/test/interactions-overlay-shots.mjs
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { baseTable } from "./fixtures.mjs";
import { openView, startHarness } from "./harness.mjs";

const out = process.env.BRINDLE_SHOTS ?? "build/interactions-overlay-shots";
mkdirSync(out, { recursive: true });

const item = (id, patch) => ({ id, name: id, enabled: true, text: id, tone: "bonus", event: "NewGift", giftNames: [], gifts: [], ...patch });
const profiles = {
  profiles: [
    {
      id: "soiree",
      name: "Soirée jeux",
      items: [
        item("rose", { name: "Rose", text: "Rose = saut", giftNames: ["Rose"], gifts: [{ name: "Rose", image: "" }] }),
        item("likes", { name: "100 likes", text: "100 likes = danse", event: "NewLikes", trigger: 100 }),
        item("follow", { name: "Follow", text: "Follow = coucou", event: "NewFollow", tone: "neutral" }),
        item("lion", { name: "Lion", text: "Lion = boss final", tone: "malus", giftNames: ["Lion", "Univers"], gifts: [] }),
        item("share", { name: "Partage", text: "Partage = bouclier", tone: "malus", event: "NewShare" }),
      ],
    },
  ],
};

async function openEditor(harness, language = "fr") {
  const context = await harness.browser.newContext({ locale: language === "fr" ? "fr-FR" : "en-GB" });
  await context.addInitScript((language) => localStorage.setItem("brindle.language", language), language);
  const table = baseTable({ "engine_request:statistics": { $hold: "never" }, "engine_request:gift_overlay": profiles });
  const page = await openView(context, harness.url, { bridge: { label: "main", table }, width: 1360, height: 940 });
  await page.waitForSelector('[data-testid="live-status"]');
  return { context, page };
}

async function show(page) {
  await page.click('[data-testid="nav-overlays"]');
  await page.click('[data-testid="nav-interactions-overlay"]');
  await page.waitForSelector('[data-testid="gifts-panel"][data-saved="true"]', { timeout: 20000 });
}

async function seed(page, workspace) {
  await page.evaluate(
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
        };
      }),
    workspace,
  );
  await page.reload();
  await page.waitForSelector('[data-testid="live-status"]');
  await show(page);
}

async function manyBlocks(page) {
  const colours = ["#ff4f8b", "#4fc3ff", "#ffd24f", "#7dff6b", "#b18cff", "#ff8a3d"];
  const pictures = await page.evaluate((colours) => {
    return colours.map((colour, i) => {
      const canvas = document.createElement("canvas");
      canvas.width = 160;
      canvas.height = 160;
      const context = canvas.getContext("2d");
      context.fillStyle = colour;
      context.beginPath();
      if (i % 2) context.roundRect(12, 12, 136, 136, 28);
      else context.arc(80, 80, 68, 0, Math.PI * 2);
      context.fill();
      context.fillStyle = "#ffffff";
      context.font = "bold 64px sans-serif";
      context.textAlign = "center";
      context.textBaseline = "middle";
      context.fillText(String.fromCodePoint(0x2605), 80, 84);
      return canvas.toDataURL("image/png");
    });
  }, colours);
  const blocks = Array.from({ length: 24 }, (_, i) => ({
    id: `b${i}`,
    x: 24 + (i % 3) * 390,
    y: 24 + Math.floor(i / 3) * 140,
    scale: 0.7,
    images: Array.from({ length: 1 + (i % 3) }, (_, k) => ({ id: `p${k}`, source: pictures[(i + k) % pictures.length] })),
    icon: "",
    text: ["Merci !", "Rose = saut", "Lion = boss final", "100 likes\nune danse", "Follow = coucou", "Partage = bouclier"][i % 6],
    color: colours[(i + 2) % colours.length],
    stroke: "#000000",
    font: ["Arial", "Georgia", "Verdana"][i % 3],
    fontSize: 26,
    strokeWidth: i % 2 ? 2 : 0,
    align: "center",
    textPosition: ["bottom", "right", "top", "left"][i % 4],
  }));
  return { version: 1, selected: "many", projects: [{ id: "many", name: "Soirée cadeaux", width: 1200, height: 1160, background: "#15121f", transparent: false, spacing: 28, blocks }] };
}

const harness = await startHarness();
try {
  const shots = [];
  for (const language of ["fr", "en"]) {
    const { context, page } = await openEditor(harness, language);
    await show(page);
    await page.screenshot({ path: join(out, `empty-${language}.png`), fullPage: true });
    shots.push(`empty-${language}.png`);
    await context.close();
  }

  {
    const { context, page } = await openEditor(harness);
    await show(page);
    await page.click('[data-testid="gifts-generator"] summary');
    await page.click('[data-testid="gifts-generate-profile"]');
    await page.waitForSelector('[data-testid="gifts-source"]', { timeout: 20000 });
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="gifts-block"] image').length > 0);
    await page.click('[data-testid="gifts-block-entry"] >> nth=3');
    await page.screenshot({ path: join(out, "linked.png"), fullPage: true });
    shots.push("linked.png");
    await context.close();
  }

  {
    const { context, page } = await openEditor(harness);
    await show(page);
    await seed(page, await manyBlocks(page));
    await page.screenshot({ path: join(out, "many-blocks.png"), fullPage: true });
    shots.push("many-blocks.png");

    // A marquee over the top-left blocks: guides around each, common properties aside.
    const box = await page.locator('[data-testid="gifts-canvas"]').boundingBox();
    await page.mouse.move(box.x + 4, box.y + 4);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.4, box.y + box.height * 0.3, { steps: 6 });
    await page.screenshot({ path: join(out, "marquee.png") });
    await page.mouse.up();
    await page.waitForSelector('[data-testid="gifts-bulk-properties"]');
    await page.screenshot({ path: join(out, "guides.png"), fullPage: true });
    shots.push("marquee.png", "guides.png");

    await page.evaluate(() => {
      window.__fakeHandlers = {
        export_gifts_png: (bytes) => {
          window.__png = Object.values(bytes);
          return "/home/lea/Soiree-cadeaux.png";
        },
      };
    });
    await page.click('[data-testid="gifts-export"]');
    await page.waitForFunction(() => Array.isArray(window.__png), null, { timeout: 30000 });
    writeFileSync(join(out, "export.png"), Buffer.from(await page.evaluate(() => window.__png)));
    await page.waitForSelector('[data-testid="gifts-notice"] [role="status"]');
    await page.screenshot({ path: join(out, "exported.png") });
    shots.push("export.png", "exported.png");
    await context.close();
  }
  console.log(`${shots.length} pictures in ${out}: ${shots.join(", ")}`);
} finally {
  await harness.close();
}
