import { describe, expect, it } from "vitest";
import { overlayLinkUrl } from "./link";

const TOKEN = `ovl_${"A".repeat(20)}-_${"z9".repeat(10)}x`;
const link = (change: Record<string, unknown> = {}) => ({ overlay_id: "likes-goals", streamer: "luna.live_2", token: TOKEN, ...change });

describe("overlayLinkUrl", () => {
  it("builds the https link on the overlay host, streamer then token", () => {
    expect(TOKEN.length).toBe(47);
    expect(overlayLinkUrl(link(), "likes-goals", "overlays.example.test")).toBe(
      `https://overlays.example.test/overlays/likes-goals/overlay?streamer=luna.live_2&token=${TOKEN}`,
    );
  });

  it.each([
    ["null", null],
    ["a text", "https://overlays.example.test/overlays/likes-goals/overlay"],
    ["another overlay", link({ overlay_id: "top-gift" })],
    ["a 42-character token body", link({ token: TOKEN.slice(0, -1) })],
    ["a 44-character token body", link({ token: `${TOKEN}a` })],
    ["a token with a dot", link({ token: `${TOKEN.slice(0, -1)}.` })],
    ["a token without its prefix", link({ token: `xyz_${TOKEN.slice(4)}` })],
    ["an upper-case streamer", link({ streamer: "Luna" })],
    ["an empty streamer", link({ streamer: "" })],
    ["a 65-character streamer", link({ streamer: "a".repeat(65) })],
    ["a streamer with a query", link({ streamer: "luna&token=x" })],
    ["a numeric token", link({ token: 42 })],
  ])("refuses %s", (_name, value) => {
    expect(() => overlayLinkUrl(value, "likes-goals", "overlays.example.test")).toThrow("Lien d’overlay invalide.");
  });

  it("accepts the longest streamer", () => {
    const url = new URL(overlayLinkUrl(link({ streamer: "a".repeat(64), overlay_id: "fusion" }), "fusion", "o.test"));
    expect(url.pathname).toBe("/overlays/fusion/overlay");
    expect([...url.searchParams.keys()]).toEqual(["streamer", "token"]);
    expect(url.searchParams.get("streamer")).toBe("a".repeat(64));
  });
});
