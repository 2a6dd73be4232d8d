// Pure rules of the top gift page: settings, the top-gift record, picture
// addresses, names and the studio's demo gifts.
import schema from "./schema.js?v=1.8.0";
import { fontCatalog } from "../../shared/fonts/catalog.js?v=1.8.0";

export const { defaults, ranges } = schema;
export { schema, fontCatalog };

// The live platform's image CDN and object-storage domains.
export const mediaDomains = Object.freeze(["tiktokcdn.com", "tiktokcdn-eu.com", "tiktokcdn-us.com", "ibytedtos.com", "ibyteimg.com"]);

export const previewGifts = Object.freeze([
  Object.freeze({ id: "galaxy", name: "Galaxy", coins: "1000", image: "./preview-galaxy-v1.webp" }),
  Object.freeze({ id: "rose", name: "Rose", coins: "1", image: "./preview-rose-v1.webp" }),
  Object.freeze({ id: "lion", name: "Lion", coins: "29999", image: "./preview-lion-v1.webp" }),
]);

// Two sample senders; nicknames differ from handles so the name modes show.
const demoSenders = Object.freeze([
  Object.freeze({ username: "lumi_star", nickname: "✨ Lumi Star ✨" }),
  Object.freeze({ username: "nova.gamer", nickname: "🎮 Nova Gamer 🔥" }),
]);

const COLOR = /^#[0-9a-fA-F]{6}$/;
const CONTROL = /[\u0000-\u001f\u007f]/;
const COINS = /^[0-9]{1,19}$/;
const TEST_ID = /^test-[0-9a-f]{32}$/;
const demoPictures = previewGifts.map((gift) => gift.image);

export function normalizeSettings(input) {
  const value = input !== null && typeof input === "object" ? input : {};
  const settings = { ...defaults };
  for (const [key, [low, high]] of Object.entries(ranges)) {
    const number = value[key];
    if (typeof number !== "number" || !Number.isFinite(number)) continue;
    const taken = schema.decimal.includes(key) ? number : Math.floor(number + 0.5);
    settings[key] = Math.min(high, Math.max(low, taken));
  }
  for (const [key, allowed] of Object.entries(schema.choices)) {
    if (allowed.includes(value[key])) settings[key] = value[key];
  }
  for (const key of schema.colors) {
    if (typeof value[key] === "string" && COLOR.test(value[key])) settings[key] = value[key];
  }
  for (const [key, limit] of Object.entries(schema.texts)) {
    const text = value[key];
    if (typeof text === "string" && [...text].length <= limit && !CONTROL.test(text)) settings[key] = text;
  }
  if (typeof value.showAvatar === "boolean") settings.showAvatar = value.showAvatar;
  return settings;
}

export function isMediaHost(hostname) {
  return mediaDomains.some((domain) => hostname === domain || hostname.endsWith(`.${domain}`));
}

export function safeImage(value, preview, test) {
  if ((preview || test) && demoPictures.includes(value)) return value;
  if (preview && typeof value === "string" && value.startsWith("data:image/svg+xml,")) return value;
  if (typeof value !== "string") return "";
  let url;
  try {
    url = new URL(value);
  } catch {
    return "";
  }
  if (url.protocol !== "https:" || url.username || url.password || url.port !== "") return "";
  return isMediaHost(url.hostname) ? url.href : "";
}

export function normalizeTop(value, preview) {
  if (!value || typeof value !== "object") return null;
  if (typeof value.id !== "string" || value.id.length > 300) return null;
  if (typeof value.username !== "string") return null;
  const coins = typeof value.coins === "number" ? String(value.coins) : value.coins;
  if (typeof coins !== "string" || !COINS.test(coins)) return null;
  const isTest = value.isTest === true && TEST_ID.test(value.id);
  return {
    id: value.id,
    username: value.username.slice(0, 64),
    nickname: typeof value.nickname === "string" ? value.nickname.slice(0, 500) : "",
    giftName: typeof value.giftName === "string" && value.giftName !== "" ? value.giftName.slice(0, 200) : "Gift",
    coins,
    image: safeImage(value.image, preview, isTest),
    avatar: safeImage(value.avatar, preview, false),
    isTest,
  };
}

export function displayName(record, settings) {
  return settings.nameMode === "nickname" && record.nickname !== "" ? record.nickname : record.username;
}

export function art(color, emoji) {
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="240" viewBox="0 0 240 240">' +
    `<defs><radialGradient id="g"><stop offset="0" stop-color="${color}"/><stop offset="1" stop-color="#24162e"/></radialGradient></defs>` +
    '<circle cx="120" cy="120" r="114" fill="url(#g)"/>' +
    `<text x="120" y="155" font-size="110" text-anchor="middle">${emoji}</text>` +
    "</svg>";
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

const demoAvatar = art("#6d73f2", "😊");

export function demoTop(index = 0, giftId = "galaxy") {
  const gift = previewGifts.find((entry) => entry.id === giftId) ?? previewGifts[0];
  const sender = demoSenders[Math.abs(index) % 2 === 1 ? 1 : 0];
  return {
    id: `demo-${index}-${gift.id}`,
    username: sender.username,
    nickname: sender.nickname,
    giftName: gift.name,
    coins: gift.coins,
    image: gift.image,
    avatar: demoAvatar,
  };
}
