// Texts the editors keep in tables (and so out of reach of the dictionary's
// literal scan) must all be dictionary keys.
import { describe, expect, it } from "vitest";
import { fr } from "../../../app/i18n/dictionaries";
import { IMPORT_MODES, WARNING_REASONS } from "../import/ImportReviewDialog";
import type { InteractionRow } from "../types";
import { GIFT_MATCH_CHOICES, LIKE_SCOPE_CHOICES, TONE_CHOICES } from "./ActionEditor";
import { bulkFields } from "./bulk";

const row = (type: string, native: boolean): InteractionRow => {
  const base: InteractionRow = { type, match: "", likesEvery: "", key: "", hold: 0, sound: "", volume: 1, webhook: { url: "", name: "", enabled: false, minCoins: 0 } };
  if (!native) return base;
  const trigger = { eventType: type, giftMatch: "any", giftNames: [], likesEvery: 1, likeScope: "global", oncePerUser: false, chatContains: "", perUserCooldownSeconds: 0 };
  const settings = { enabled: true, trigger, parameters: [] };
  return { ...base, nativeId: "n", game: { name: "n", description: "", allowedEvents: [type], parameters: [], settings, defaults: settings } } as InteractionRow;
};

describe("editor texts", () => {
  it("are dictionary keys", () => {
    const fields = ["NewGift", "NewLikes", "NewFollow", "NewChat"].flatMap((type) => [
      ...bulkFields([row(type, true), row(type, true)]),
      ...bulkFields([row(type, false), row(type, false)]),
    ]);
    const texts = [
      ...fields.flatMap((field) => [field.label, ...(field.options ?? []).map((option) => option.label)]),
      ...[...TONE_CHOICES, ...GIFT_MATCH_CHOICES, ...LIKE_SCOPE_CHOICES].map((choice) => choice.label),
      ...IMPORT_MODES.flatMap((mode) => [mode.title, mode.line]),
      ...Object.values(WARNING_REASONS),
    ];
    expect(texts.filter((text) => !Object.hasOwn(fr, text))).toEqual([]);
  });
});
