// Shapes of the interaction profiles the engine keeps and the studio edits.
// The engine's reply is always the truth: these types only name what the
// views read; members the engine adds are carried along untouched.

export type EventType = "NewGift" | "NewLikes" | "NewFollow" | "NewShare" | "NewJoin" | "NewChat" | "Other";

export type OverlayTone = "bonus" | "malus" | "neutral";

export interface RowOverlay {
  id: string;
  enabled: boolean;
  label: string;
  tone: OverlayTone;
}

export interface RowWebhook {
  url: string;
  name: string;
  enabled: boolean;
  minCoins: number;
}

/** A gift of the catalogue of one region (engine operation `gift_catalog`). */
export interface CatalogGift {
  id: number | string;
  name: string;
  image: string;
  diamonds: number;
}

export interface GameParameterOption {
  value: string;
  label: string;
  allowedEvents: string[];
}

export interface GameParameter {
  id: string;
  type: "integer" | "choice";
  label: string;
  minimum: number;
  maximum: number;
  options: GameParameterOption[];
}

export type GiftMatch = "names" | "any" | "unmatched";
export type LikeScope = "global" | "perUser";

export interface GameTrigger {
  eventType: string;
  giftMatch: GiftMatch;
  giftNames: string[];
  likesEvery: number;
  likeScope: LikeScope;
  oncePerUser: boolean;
  chatContains: string;
  perUserCooldownSeconds: number;
}

export interface GameParameterValue {
  id: string;
  intValue?: number;
  stringValue?: string;
}

export interface GameSettings {
  enabled: boolean;
  trigger: GameTrigger;
  parameters: GameParameterValue[];
}

export interface GameEffect {
  name: string;
  description: string;
  allowedEvents: string[];
  parameters: GameParameter[];
  settings: GameSettings;
  defaults: GameSettings;
}

export interface InteractionRow {
  type: string;
  match: string;
  likesEvery: string;
  key: string;
  hold: number;
  sound: string;
  volume: number;
  giftInfo?: CatalogGift;
  overlay?: RowOverlay;
  webhook?: RowWebhook;
  /** Native rows of a game profile only. */
  nativeId?: string;
  game?: GameEffect;
  nativeRuleId?: string;
  [member: string]: unknown;
}

export interface GameInstance {
  instanceId: string;
  gameName: string;
  gameVersion: string;
  compatible: boolean;
}

export interface GameSync {
  status: string;
  text: string;
  instances: GameInstance[];
  instanceId: string;
}

export interface InteractionsModel {
  enabled: boolean;
  active: boolean;
  selected: string;
  profiles: string[];
  rows: InteractionRow[];
  region: string;
  profileKind?: string;
  gameProfile?: { gameName: string; gameVersion: string };
  gameSync?: GameSync;
  overlayProfileId?: string;
  [member: string]: unknown;
}

/** Reply of `gift_catalog`. */
export interface GiftCatalog {
  region: string;
  gifts: CatalogGift[];
  stale: boolean;
  cached: boolean;
  message?: string;
}

/** What an import hands back when the file holds a game profile. */
export interface GameImportPreview {
  kind: "game";
  importId: string;
  gameName: string;
  suggestedName: string;
  gameProfiles: { name: string; gameVersion: string }[];
  customProfiles: { name: string; actionCount: number }[];
  /** What the engine changed on the way in (sounds left out, webhooks switched off). */
  notes?: string[];
}

export type ImportMode = "new" | "merge" | "update";

export interface UpdateWarning {
  action: string;
  field?: string;
  reason: string;
  before?: unknown;
  after?: unknown;
}

export interface ProfileUpdateReview {
  reviewId: string;
  oldVersion: string;
  newVersion: string;
  oldProfileId: string;
  newProfileId: string;
  retainedActions: number;
  addedActions: number;
  removedActions: number;
  customActions: number;
  retainedRules: number;
  resetValues: number;
  disabledActions: number;
  removedRules: number;
  warnings: UpdateWarning[];
  backupRoot: string;
}
