// How the studio looks on a machine that has none of its fonts: the shipped
// interface face, labels that fit, readable small texts in both themes, and
// form rows that line up, measured in the browser against a fake shell.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { baseTable, snapshot } from "./fixtures.mjs";
import { openView, startHarness, waitForCalls, waitInPage } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness.close());

const LOCALES = { fr: "fr-FR", en: "en-GB" };
const SIZES = { default: { width: 1240, height: 860 }, minimum: { width: 900, height: 660 } };

async function view({ language = "fr", theme = "dark", hash = "", label = "main", size = SIZES.default, table = baseTable() }) {
  const context = await harness.browser.newContext({ locale: LOCALES[language] });
  await context.addInitScript((theme) => localStorage.setItem("brindle.theme", theme), theme);
  const page = await openView(context, harness.url, { hash, bridge: { label, table }, ...size });
  await waitForCalls(page, "engine_request", "engine_request:snapshot");
  await page.evaluate(() => document.fonts.ready);
  return { context, page };
}

/**
 * WCAG contrast of each element's text against what is painted behind it: the
 * background colours of the element and its ancestors, composited from the
 * first opaque one up.
 */
function contrastOf(selector) {
  const parse = (text) => {
    const srgb = text.startsWith("color(srgb");
    const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
    const scale = srgb ? 255 : 1;
    return { r: r * scale, g: g * scale, b: b * scale, a };
  };
  const over = (top, bottom) => ({
    r: top.r * top.a + bottom.r * (1 - top.a),
    g: top.g * top.a + bottom.g * (1 - top.a),
    b: top.b * top.a + bottom.b * (1 - top.a),
    a: 1,
  });
  const backdrop = (element) => {
    const layers = [];
    for (let node = element; node; node = node.parentElement) {
      const colour = parse(getComputedStyle(node).backgroundColor);
      if (colour.a > 0) layers.push(colour);
      if (colour.a >= 1) break;
    }
    return layers.reverse().reduce((below, layer) => over(layer, below), { r: 255, g: 255, b: 255, a: 1 });
  };
  const luminance = ({ r, g, b }) => {
    const channel = (c) => {
      const v = c / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  return [...document.querySelectorAll(selector)].map((element) => {
    const behind = backdrop(element);
    const text = over(parse(getComputedStyle(element).color), behind);
    const [light, dark] = [luminance(text), luminance(behind)].sort((a, b) => b - a);
    return { text: element.textContent.trim(), ratio: (light + 0.05) / (dark + 0.05) };
  });
}

describe("appearance", () => {
  it("ships the interface face and cuts no sidebar label at the default and the minimum size", async () => {
    for (const language of ["fr", "en"]) {
      for (const [sizeName, size] of Object.entries(SIZES)) {
        const { context, page } = await view({ language, size });
        // Both groups open and the entry with the longest English label active,
        // so its chevron takes its share of the row.
        await page.click('[data-testid="nav-interactions"]');
        await page.click('[data-testid="nav-overlays"]');
        await page.click('[data-testid="nav-viewers"]');
        await page.evaluate(() => document.fonts.ready);
        const faces = await page.evaluate(() => [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family));
        assert.ok(faces.includes("Inter"), `Inter loaded (${language}, ${sizeName}): ${faces}`);
        const cut = await page.evaluate(() =>
          [...document.querySelectorAll(".sidebar .nav-text, .sidebar .nav-label, .sidebar-version span")]
            .filter((e) => e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight)
            .map((e) => `${e.textContent} ${e.scrollWidth}/${e.clientWidth}`),
        );
        assert.deepEqual(cut, [], `${language} at ${sizeName}`);
        await context.close();
      }
    }
  });

  it("small texts read at 4.5:1 or more in both themes, and native controls follow the theme", async () => {
    const withDisabledApi = snapshot({
      logs: [{ id: 1, time: "2026-10-12T12:00:00Z", text: "Moteur démarré." }],
      states: { ...snapshot().states, api: { status: "disabled", text: "Envoi désactivé" } },
    });
    const table = baseTable({ "engine_request:snapshot": withDisabledApi });
    for (const theme of ["dark", "light"]) {
      const main = await view({ theme, table });
      await main.page.waitForSelector(".status-disabled .status-badge");
      assert.equal(await main.page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), theme);
      const measured = await main.page.evaluate(contrastOf, ".nav-label, .sidebar-version span, .app-footer, .status-disabled .status-badge");
      await main.context.close();

      const journal = await view({ theme, table, hash: "#journal", label: "journal" });
      await waitInPage(journal.page, () => document.querySelectorAll(".log-line time").length === 1);
      measured.push(...(await journal.page.evaluate(contrastOf, ".log-line time")));
      await journal.context.close();

      assert.equal(measured.length, 6);
      const low = measured.filter(({ ratio }) => ratio < 4.5).map(({ text, ratio }) => `${text}: ${ratio.toFixed(2)}`);
      assert.deepEqual(low, [], theme);
    }
  });

  it("primary buttons keep their fill through theme and language switches, in every view", async () => {
    const { context, page } = await view({});
    // Groups first open, then their entries.
    const pages = ["live", "statistics", "interactions", "overlays", "follows", "likes", "gifts", "special", "viewers", "account", "settings"];
    for (const [theme, language] of [["light", "en"], ["dark", "en"], ["light", "fr"], ["dark", "fr"]]) {
      await page.click('[data-testid="nav-settings"]');
      await page.click(`label.theme-card:has(input[value="${theme}"])`);
      await waitInPage(page, ([wanted]) => getComputedStyle(document.documentElement).colorScheme === wanted, [theme]);
      await page.selectOption('[data-testid="app-language"]', language);
      await waitInPage(page, ([wanted]) => document.documentElement.lang === wanted, [language]);
      const low = [];
      let seen = 0;
      for (const id of pages) {
        const entry = page.locator(`[data-testid="nav-${id}"]`);
        if (!(await entry.isVisible())) continue;
        await entry.click();
        const measured = await page.evaluate(contrastOf, ".button.primary");
        seen += measured.length;
        low.push(...measured.filter(({ ratio }) => ratio < 3).map(({ text, ratio }) => `${id} ${text}: ${ratio.toFixed(2)}`));
      }
      assert.ok(seen >= 3, `${theme} ${language}: ${seen} primary buttons`);
      assert.deepEqual(low, [], `${theme} ${language}`);
    }
    await context.close();
  });

  it("the connect panel's icon tile stands out from its panel in both themes", async () => {
    for (const theme of ["dark", "light"]) {
      const { context, page } = await view({ theme });
      const [tile] = await page.evaluate(
        (contrast) => {
          // The tile's own colour measured as if it were text on the panel.
          const tile = document.querySelector(".connect-panel .live-icon");
          tile.style.color = getComputedStyle(tile).backgroundColor;
          tile.style.backgroundColor = "transparent";
          return new Function(`return (${contrast})`)()(".connect-panel .live-icon");
        },
        contrastOf.toString(),
      );
      assert.ok(tile.ratio >= 1.1, `${theme}: tile against panel ${tile.ratio.toFixed(3)}`);
      await context.close();
    }
  });

  it("the simulation window's rate fields line up in both languages", async () => {
    // Around 620 px a French label takes two lines while its neighbours take one.
    for (const language of ["fr", "en"]) {
      for (const width of [620, 660, 1000]) {
        const context = await harness.browser.newContext({ locale: LOCALES[language] });
        const page = await openView(context, harness.url, {
          hash: "#simulation",
          bridge: { label: "simulation", table: baseTable() },
          width,
          height: 650,
        });
        await page.waitForSelector('[data-testid="simulation-likes"]');
        await page.evaluate(() => document.fonts.ready);
        // Inputs of the fields that share a row of the grid start at the same height.
        const rows = await page.evaluate(() => {
          const rows = {};
          for (const id of ["likes", "messages", "follows"]) {
            const input = document.querySelector(`[data-testid="simulation-${id}"]`);
            const row = Math.round(input.closest(".rate-field").getBoundingClientRect().top);
            (rows[row] ??= []).push(input.getBoundingClientRect().top);
          }
          return Object.values(rows);
        });
        for (const tops of rows) {
          assert.ok(tops.every((top) => Math.abs(top - tops[0]) < 1), `${language} at ${width} px: ${tops.join(", ")}`);
        }
        await context.close();
      }
    }
  });
});
