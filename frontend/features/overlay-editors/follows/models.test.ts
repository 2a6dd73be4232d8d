import { describe, expect, it } from "vitest";
import {
  alertDefaults,
  alertMessage,
  normalizeFollowAlerts,
  pictureFileRefusal,
  pictureName,
  pictureSize,
  readAlertLink,
  readAssets,
  validTestName,
} from "./follow-alerts-model";
import {
  editLastFollow,
  followStatusText,
  lastFollowDefaults,
  lastFollowLinkUrl,
  normalizeLastFollow,
  snapshotAccount,
} from "./last-follow-model";

const MEGABYTE = "é".repeat(1024 * 1024);
const HOST = "overlays.example.test";
const TOKEN = `ovl_${"a".repeat(43)}`;
const ID = "0123456789abcdef0123456789abcdef";

describe("last-follow settings normalisation", () => {
  it.each([
    ["nothing", null, {}],
    ["a list", [1], {}],
    ["title trimmed and cut to 60", { title: `  ${"x".repeat(70)}  ` }, { title: "x".repeat(60) }],
    ["a blank title keeps the default", { title: "   " }, {}],
    ["a 1 MB title is cut", { title: MEGABYTE }, { title: "é".repeat(60) }],
    ["numeric texts count, clamped", { titleSize: "200", nameSize: " 20 ", scale: 0.1 }, { titleSize: 90, nameSize: 20, scale: 0.4 }],
    ["non-decimal texts do not", { titleSize: "0x20", avatarSize: "1e2", x: "", y: MEGABYTE }, {}],
    ["wrong types keep the default", { ringWidth: true, x: null, y: [3] }, {}],
    ["particle count rounded", { particleCount: 12.5 }, { particleCount: 13 }],
    ["decimals kept elsewhere", { titleDuration: 1.25, particleOpacity: 0.333 }, { titleDuration: 1.25, particleOpacity: 0.333 }],
    ["colours lower-cased", { titleColor: "#ABCDEF" }, { titleColor: "#abcdef" }],
    ["bad colours and choices refused", { nameColor: "white", titleMotion: "spin", avatarMotion: "wave", particlePreset: "rain" }, {}],
    ["listed choices taken", { avatarMotion: "spin", particlePreset: "embers" }, { avatarMotion: "spin", particlePreset: "embers" }],
    ["title and name fonts follow the font when absent", { font: "orbitron" }, { font: "orbitron", titleFont: "orbitron", nameFont: "orbitron" }],
    ["an unknown font is refused", { font: "Comic Sans", nameFont: "bungee" }, { nameFont: "bungee" }],
  ])("%s", (_name, input, changed) => {
    expect(normalizeLastFollow(input)).toEqual({ ...lastFollowDefaults, ...changed });
  });

  it("keeps a title as typed, then restores it at the next other edit", () => {
    const blank = editLastFollow(lastFollowDefaults, "title", "  ");
    expect(blank.title).toBe("  ");
    expect(editLastFollow(blank, "titleSize", 40)).toMatchObject({ title: "Last follow", titleSize: 40 });
  });

  it("choosing the title font also sets the base font", () => {
    expect(editLastFollow(lastFollowDefaults, "titleFont", "teko")).toMatchObject({ font: "teko", titleFont: "teko", nameFont: "barlow" });
  });
});

describe("last-follow link", () => {
  const link = { overlay_id: "last-follow", streamer: "lumi", token: TOKEN, expires_at: "2030-01-01T00:00:00Z" };
  const now = Date.parse("2026-12-17T00:00:00Z");

  it("builds the address, streamer then token", () => {
    expect(lastFollowLinkUrl(HOST, "lumi", link, now)).toBe(`https://${HOST}/overlays/last-follow/overlay?streamer=lumi&token=${TOKEN}`);
  });

  it.each([
    ["expired", { ...link, expires_at: "2020-01-01T00:00:00Z" }, "lumi"],
    ["no date", { ...link, expires_at: "soon" }, "lumi"],
    ["another overlay", { ...link, overlay_id: "fusion" }, "lumi"],
    ["another streamer", link, "other"],
    ["a malformed streamer", { ...link, streamer: "Lumi" }, "Lumi"],
    ["a short token", { ...link, token: TOKEN.slice(0, -1) }, "lumi"],
    ["none", null, "lumi"],
  ])("is empty for %s", (_name, given, streamer) => {
    expect(lastFollowLinkUrl(HOST, streamer, given, now)).toBe("");
  });

  it.each([
    [{ denied: true, viewer: true }, "Accès refusé : renouvelle ton lien"],
    [{ empty: true, demo: true }, "Aucun follow · overlay masqué"],
    [{ demo: true }, "Aperçu de démonstration"],
    [{ viewer: { username: "x" }, connected: true }, "Dernier follow du live"],
    [{ connected: true }, "API connectée · en attente d’un follow"],
    [{}, "Connexion à l’API…"],
  ])("status %j reads %j", (flags, text) => {
    expect(followStatusText(flags)).toBe(text);
  });

  it("reads the snapshot's account", () => {
    expect(snapshotAccount({ auth: { account: { username: "lumi", id: 42 } } })).toEqual({ username: "lumi", id: "42" });
    expect(snapshotAccount({ auth: { account: null } })).toEqual({ username: "", id: null });
    expect(snapshotAccount(undefined)).toEqual({ username: "", id: null });
  });
});

describe("follow-alert settings normalisation", () => {
  it.each([
    ["nothing", undefined, {}],
    ["texts cut to 120, not trimmed", { before: `  ${"b".repeat(130)}`, after: "" }, { before: `  ${"b".repeat(118)}`, after: "" }],
    ["a 1 MB text is cut", { after: MEGABYTE }, { after: "é".repeat(120) }],
    ["numbers only, clamped", { fontSize: 100, gap: "10", duration: -1 }, { fontSize: 64, duration: 1 }],
    ["particle count rounded", { particleCount: 33.5 }, { particleCount: 34 }],
    ["colours keep their case", { textColor: "#ABCDEF", borderColor: "blue" }, { textColor: "#ABCDEF" }],
    ["listed choices", { enter: "slide-left", exit: "zoom", particlePreset: "hearts", font: "nope" }, { enter: "slide-left", particlePreset: "hearts" }],
    [
      "picture ids: well-formed, distinct, twelve at most",
      { images: [ID, ID, ID.toUpperCase(), "x", 5, ...Array.from({ length: 14 }, (_, i) => ID.slice(0, 30) + String(i).padStart(2, "0"))] },
      { images: [ID, ...Array.from({ length: 11 }, (_, i) => ID.slice(0, 30) + String(i).padStart(2, "0"))] },
    ],
  ])("%s", (_name, input, changed) => {
    expect(normalizeFollowAlerts(input)).toEqual({ ...alertDefaults, ...changed });
  });

  it("keeps only assets with a picture id and a PNG data address, the later of one id", () => {
    const assets = readAssets([
      { id: ID, name: "a", src: "data:image/png;base64,AAA" },
      { id: ID, name: "b", src: "data:image/png;base64,BBB" },
      { id: "nope", src: "data:image/png;base64,CCC" },
      { id: ID.replace("0", "1"), src: "https://example.com/x.png" },
      null,
    ]);
    expect(assets).toEqual([{ id: ID, name: "b", src: "data:image/png;base64,BBB" }]);
  });

  it.each([
    [{ before: "  Bienvenue  ", after: "" }, "abc", "Bienvenue abc"],
    [{ before: "", after: " Merci ! " }, "abc", "abc Merci !"],
    [{ before: "Salut", after: "merci" }, "abc", "Salut abc merci"],
  ])("message %j for %s", (texts, name, expected) => {
    expect(alertMessage(texts, name)).toBe(expected);
  });

  it.each([
    ["abc", true],
    ["a.b_c-d", true],
    ["a b", false],
    ["", false],
    ["x".repeat(65), false],
  ])("test name %j is valid: %s", (name, valid) => {
    expect(validTestName(name)).toBe(valid);
  });

  it("reads the link text only", () => {
    expect([readAlertLink({ link: "https://x" }), readAlertLink({}), readAlertLink({ link: 3 }), readAlertLink(null)]).toEqual(["https://x", "", "", ""]);
  });
});

describe("alert picture preparation", () => {
  it.each([
    ["image/png", 1000, ""],
    ["image/webp", 16 * 1024 * 1024, ""],
    ["image/png", 20 * 1024 * 1024, "Choisis une image PNG, JPEG ou WebP de 16 Mo maximum."],
    ["image/gif", 10, "Choisis une image PNG, JPEG ou WebP de 16 Mo maximum."],
  ])("%s of %i bytes", (type, bytes, refusal) => {
    expect(pictureFileRefusal(type, bytes)).toBe(refusal);
  });

  it.each([
    [2000, 1000, { width: 512, height: 256 }],
    [300, 200, { width: 300, height: 200 }],
    [10000, 5, { width: 512, height: 1 }],
  ])("draws %i × %i as %j", (width, height, expected) => {
    expect(pictureSize(width, height)).toEqual(expected);
  });

  it("names a picture after its file, 100 characters at most", () => {
    expect([pictureName(""), pictureName("a".repeat(120)).length, pictureName("rose.png")]).toEqual(["Image", 100, "rose.png"]);
  });
});
