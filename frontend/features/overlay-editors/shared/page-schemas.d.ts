// The overlay pages' settings schemas, which the editors read so that the
// defaults, bounds and listed values live in one place: the page that draws
// them. The pages are plain JavaScript; these are the shapes the editors rely on.

type OverlaySchemaRange = readonly [number, number];
type OverlaySchemaSettings = Readonly<Record<string, string | number | boolean | readonly string[]>>;

declare module "*/likes/leaderboard/schema.js" {
  const schema: {
    readonly defaults: OverlaySchemaSettings;
    readonly ranges: Readonly<Record<string, OverlaySchemaRange>>;
    readonly colors: readonly string[];
    readonly effects: readonly string[];
    readonly nameModes: readonly string[];
    readonly infoSides: readonly string[];
  };
  export default schema;
}

declare module "*/likes/goals/schema.js" {
  const schema: {
    readonly defaults: OverlaySchemaSettings;
    readonly ranges: Readonly<Record<string, OverlaySchemaRange>>;
    readonly colors: readonly string[];
    readonly choices: Readonly<Record<"mode" | "style" | "font", readonly string[]>>;
    readonly booleans: readonly string[];
  };
  export default schema;
}

declare module "*/gifts/top-gift/schema.js" {
  const schema: {
    readonly defaults: OverlaySchemaSettings;
    readonly ranges: Readonly<Record<string, OverlaySchemaRange>>;
    readonly colors: readonly string[];
    readonly choices: Readonly<Record<string, readonly string[]>>;
    readonly decimal: readonly string[];
    readonly texts: Readonly<Record<string, number>>;
  };
  export default schema;
}

declare module "*/special/fusion/schema.js" {
  const schema: {
    readonly defaults: OverlaySchemaSettings;
    readonly ranges: Readonly<Record<string, OverlaySchemaRange>>;
    readonly transitions: readonly string[];
    readonly sources: readonly { readonly id: string; readonly label: string; readonly width: number; readonly height: number; readonly path: string }[];
    readonly maxSources: number;
  };
  export default schema;
}

declare module "*/follows/follow-alerts/schema.js" {
  const schema: {
    readonly defaults: OverlaySchemaSettings;
    readonly ranges: Readonly<Record<string, OverlaySchemaRange>>;
    readonly motions: readonly string[];
    readonly colors: readonly string[];
    readonly particlePresets: readonly string[];
  };
  export default schema;
}

declare module "*/follows/last-follow/schema.js" {
  export const textMotions: Readonly<Record<string, string>>;
  export const avatarMotions: Readonly<Record<string, string>>;
  export const particlePresets: Readonly<Record<string, string>>;
  export const defaults: OverlaySchemaSettings;
  export const ranges: Readonly<Record<string, OverlaySchemaRange>>;
  export const colors: readonly string[];
  export const choices: Readonly<Record<string, readonly string[]>>;
}

declare module "*/cards/card-model.js" {
  type NumberRule = { readonly fallback: number; readonly min: number; readonly max: number; readonly round?: boolean };
  export const NUMBERS: Readonly<Record<
    | "x" | "y" | "scale" | "duration" | "universeVolume" | "particles" | "holoLines" | "textScale"
    | "goldTextScale" | "diamondTextScale" | "diamondGlow" | "diamondFacetIntensity" | "diamondFacetSpeed",
    NumberRule
  >>;
  export const COLOURS: Readonly<Record<"textColor" | "goldTextColor" | "diamondTextColor", string>>;
}
