// Writes overlays/cards/assets/unity-layout.json, the card layout the cards page
// and the universe renderer read. Run: node overlays/test/authoring/cards-layout.mjs
import { writeFileSync } from "node:fs";

const white = [1, 1, 1];
const borderTint = [1.0, 0.8784314, 0.39607844];

// type, background file, icon file, background tint; in file order.
const TEMPLATES = [
  ["water", "Card_BGWater.png", "Type_Water.png", [0.60784316, 0.85490197, 1.0]],
  ["plant", "Card_BGGrass.png", "Type_Grass.png", [0.711578, 0.8962264, 0.70598966]],
  ["fight", "Card_BGFighting.png", "Type_Fighting.png", [0.8773585, 0.6994037, 0.6994037]],
  ["psy", "Card_BGPsy.png", "Type_Psy.png", [0.7075472, 0.7075472, 0.7075472]],
  ["dragon", "Card_BGDragon.png", "Type_Dragon.png", [1.0, 0.8820755, 0.8820755]],
  ["electric", "Card_BGElectric.png", "Type_Electric.png", white],
  ["dark", "Card_BGDark.png", "Type_Dark.png", white],
  ["fire", "Card_BGFire.png", "Type_Fire.png", white],
  ["fairy", "Card_BGFairy.png", "Type_Fairy.png", [1.0, 0.8349056, 0.8349056]],
  ["normal", "Card_BGNormal.png", "Type_Normal.png", white],
  ["acier", "Card_BGSteel.png", "Type_Steel.png", [0.9528302, 0.93379027, 0.885413]],
];

// Border colours offered to viewers: French names, upper-case web colour values.
export const COLOURS = [
  ["jaune", "#FFE601"], ["rouge", "#FF6172"], ["vert", "#6AFF61"], ["bleu", "#6172FF"],
  ["orange", "#FFA500"], ["violet", "#800080"], ["blanc", "#FFFFFF"], ["gris", "#808080"],
  ["tomate", "#FF6347"], ["or", "#FFD700"], ["vertlime", "#00FF00"], ["jaunepale", "#FFFFE0"],
  ["chocolat", "#D2691E"], ["orchidee", "#DA70D6"], ["bleuacajou", "#5F9EA0"], ["roseprofond", "#FF1493"],
  ["chartreuse", "#7FFF00"], ["bleuviolet", "#8A2BE2"], ["indigo", "#4B0082"], ["orangerouge", "#FF4500"],
  ["vertlimemoyen", "#32CD32"], ["bleucielprofond", "#00BFFF"], ["orangefonce", "#FF8C00"], ["rougesombre", "#8B0000"],
  ["vertherbe", "#7CFC00"], ["jaunepur", "#FFFF00"], ["bleumarine", "#000080"], ["marron", "#800000"],
  ["vertmediumspring", "#00FA9A"], ["brun", "#A52A2A"], ["grisclair", "#D3D3D3"], ["rougevioletmoyen", "#C71585"],
  ["jaunedore", "#F4A300"], ["mauve", "#D8BFD8"], ["vertjaunepale", "#ADFF2F"], ["gristresclair", "#DCDCDC"],
  ["magenta", "#FF00FF"], ["corail", "#FF7F50"], ["brunrose", "#BC8F8F"], ["bleuturquoise", "#00CED1"],
  ["rosevif", "#FF69B4"], ["argent", "#C0C0C0"], ["vertmer", "#2E8B57"], ["bleuacierclair", "#B0C4DE"],
  ["roseclair", "#FFB6C1"], ["bleuciel", "#87CEEB"], ["grisardoise", "#708090"], ["brique", "#B22222"],
  ["magentafonce", "#8B008B"], ["vertolivefonce", "#556B2F"], ["vertmermoyen", "#3CB371"], ["bleuardoise", "#6A5ACD"],
  ["cyanclair", "#C0D9D9"], ["rougefonce", "#DC143C"], ["ble", "#F5DEB3"], ["grisardoisefonce", "#2F4F4F"],
  ["cyanpale", "#AFEEEE"], ["sienne", "#A0522D"], ["lilas", "#C8A2C8"], ["vertpale", "#98FB98"],
  ["turquoise", "#40E0D0"], ["mermoyen", "#3CB371"], ["lavande", "#E6E6FA"], ["ivoire", "#FFFFF0"],
  ["thistle", "#D8BFD8"], ["rougeindien", "#CD5C5C"], ["cyan", "#00FFFF"],
];

const layer = (name, x, y, width, height, file, tint) => ({ name, x, y, width, height, asset: `/assets/${file}`, tint, alpha: 1 });

export function buildLayout() {
  const templates = {};
  for (const [type, background, icon, tint] of TEMPLATES) {
    const layers = [layer("background", 0, 0, 720, 1000, background, tint), layer("BorderExt", 0, 0, 720, 1000, "Card_BorderExt.png", borderTint)];
    // The water card alone frames its portrait with a narrow rim.
    if (type === "water") layers.push(layer("PP", 1, -98.4, 590.0000590000001, 590.0000590000001, "Dazuz_oui.png", white));
    layers.push(layer("Type", 291.3, -433.4, 70, 70, icon, white), layer("Badge_Metal", -288.4, -431.8, 109.13, 32.51, "Badge_Top.png", white));
    templates[type] = layers;
  }
  return {
    width: 720,
    height: 1000,
    displayWidth: 355.129848,
    duration: 3500,
    enterDuration: 1000,
    exitDuration: 1000,
    templates,
    colors: Object.fromEntries(COLOURS),
    avatar: { x: 0, y: -101, width: 570, height: 570 },
    name: { x: 5.500026, y: -434.6, width: 453.19996, height: 60 },
    message: { x: 0, y: 330, width: 600, height: 234.4 },
    premium: { x: -271.4, y: 20.5, width: 213.34, height: 213.34, asset: "/assets/etoiletiktok.png", tint: white, alpha: 1 },
    gold: "/assets/Card_BGGold1.png",
    placeholder: "/assets/PlaceHolderTexture.jpg",
    font: "/assets/FiraSansCondensed-Bold.otf",
    sparkle: "/assets/diamond1_blue.png",
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  if (COLOURS.length !== 67) throw new Error(`expected 67 border colours, got ${COLOURS.length}`);
  const target = new URL("../../cards/assets/unity-layout.json", import.meta.url);
  writeFileSync(target, `${JSON.stringify(buildLayout(), null, 2)}\n`);
}
