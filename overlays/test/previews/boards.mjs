import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startHarness, waitFor } from "../harness-fixture.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness?.close());

const boards = [
  { name: "top gifters", path: "/gifts/top-gifters/preview.html", live: "/gifts/top-gifters/index.html?preview=1", prefix: "gifters", metric: "coins", heading: "TOP GIFTERS", sign: "🎁" },
  { name: "likes leader board", path: "/likes/leaderboard/index.html?preview=0", live: "/likes/leaderboard/index.html", prefix: "likes", metric: "likes", heading: "TOP LIKERS", sign: "♥" },
];

const rowsOf = (frame) =>
  frame.evaluate(() =>
    [...document.querySelectorAll(".row")]
      .map((row) => ({
        user: row.dataset.user,
        className: row.className,
        rank: row.querySelector(".rank").textContent,
        name: row.querySelector(".name").textContent,
        count: row.children[3].textContent,
        y: new DOMMatrix(getComputedStyle(row).transform).m42,
      }))
      .sort((a, b) => Number(a.rank) - Number(b.rank)),
  );

for (const board of boards) {
  describe(board.name, () => {
    const row = (username, value, nickname = "") => ({ username, nickname, [board.metric]: value, avatar: "" });
    const render = (settings, rows) => harness.post({ type: `${board.prefix}:render`, settings, rows });

    async function openReady() {
      const frame = await harness.open(board.path, 440, 620);
      await waitFor(async () => (await harness.received()).some((message) => message.type === `${board.prefix}:ready`), { what: "ready" });
      return frame;
    }

    test("shows the 24 demo rows under its heading", async () => {
      const frame = await openReady();
      await waitFor(async () => (await rowsOf(frame)).length === 24, { what: "24 rows" });
      const rows = await rowsOf(frame);
      assert.equal(rows[0].rank, "01");
      assert.equal(rows[0].count, "2\u202f400");
      assert.match(rows[0].className, /^row podium effect-sheen$/);
      assert.equal(rows[3].className, "row");
      const header = await frame.evaluate(() => document.querySelector("header").textContent);
      assert.equal(header, `${board.sign}${board.heading}`);
      assert.deepEqual(harness.takeProblems(), []);
    });

    test("ranks, limits, switches sides and names, and keeps rows across an overtake", async () => {
      const frame = await openReady();
      const rows = Array.from({ length: 10 }, (_, index) => row(`viewer${index}`, String(100 - index), `Nick ${index}`));
      await render({ maxViewers: 3 }, rows);
      await waitFor(async () => (await rowsOf(frame)).length === 3, { what: "three rows" });
      assert.deepEqual((await rowsOf(frame)).map((entry) => [entry.rank, entry.user, entry.className.includes("podium")]), [
        ["01", "viewer0", true],
        ["02", "viewer1", true],
        ["03", "viewer2", true],
      ]);
      await render({ maxViewers: 8, infoSide: "right", nameMode: "nickname" }, rows);
      await waitFor(async () => (await rowsOf(frame))[0].name === "Nick 0", { what: "nicknames" });
      const order = await frame.evaluate(() => {
        const row = document.querySelector('.row[data-user="viewer0"]');
        const x = (selector) => row.querySelector(selector).getBoundingClientRect().left;
        const header = document.querySelector("header");
        return {
          row: [x(".rank"), x(".avatar"), x(".name"), x(row.children[3].className === "coins" ? ".coins" : ".likes")],
          sign: header.firstElementChild.getBoundingClientRect().left > header.lastElementChild.getBoundingClientRect().left,
        };
      });
      assert.ok(order.row[0] > order.row[1] && order.row[1] > order.row[2] && order.row[2] > order.row[3], `right to left: ${order.row}`);
      assert.equal(order.sign, true);
      await frame.evaluate(() => {
        document.querySelector('.row[data-user="viewer5"]').marked = true;
      });
      const overtaken = rows.map((entry) => (entry.username === "viewer5" ? { ...entry, [board.metric]: "5000" } : entry));
      await render({ maxViewers: 8 }, overtaken);
      await waitFor(
        () => frame.evaluate(() => {
          const row = document.querySelector('.row[data-user="viewer5"]');
          return row.marked === true && new DOMMatrix(getComputedStyle(row).transform).m42 === 0;
        }),
        { what: "same row element glides to the top" },
      );
      await render(null, []);
      assert.equal((await rowsOf(frame)).length, 8, "a null settings message changes nothing");
    });

    test("scrolls down, pauses at the bottom and starts again from the top", async () => {
      const frame = await openReady();
      await render({ height: 320, maxViewers: 8, scrollInterval: 1, scrollSpeed: 300 }, Array.from({ length: 8 }, (_, index) => row(`v${index}`, String(50 - index))));
      const offset = () => frame.evaluate(() => -new DOMMatrix(document.getElementById("rows").style.transform).m42);
      // 8 rows of 72 px stride less the gap, against a 240 px viewport.
      const bottom = 8 * 72 - 8 - 240;
      await waitFor(async () => (await offset()) === bottom, { what: "bottom", timeout: 12000 });
      await waitFor(async () => (await offset()) < bottom / 4, { what: "back to the top", timeout: 5000 });
    });

    test("runs live without its own preview switch, whatever else the page carries", async () => {
      const frame = await harness.open(board.live, 440, 620, { allow: ["/config"] });
      await waitFor(() => frame.evaluate(() => !document.getElementById("empty").hidden), { what: "empty live board" });
      assert.equal((await rowsOf(frame)).length, 0);
      assert.equal((await harness.received()).length, 0, "a live page posts no ready message");
    });
  });
}
