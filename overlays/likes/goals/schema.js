// Settings schema of the likes goals page. schema.json beside this file holds
// the same object; the font list is written out, not read from the catalogue.
const deepFreeze = (value) => {
  if (value && typeof value === "object") {
    for (const member of Object.values(value)) deepFreeze(member);
    Object.freeze(value);
  }
  return value;
};

const schema = deepFreeze({
  "defaults": {
    "goal": 10000,
    "mode": "cumulative",
    "style": "glow",
    "title": "LIKES GOALS",
    "color": "#ff4fa3",
    "endColor": "#9d7aff",
    "textColor": "#ffffff",
    "trackColor": "#30304a",
    "backgroundColor": "#151522",
    "backgroundOpacity": 0.9,
    "width": 720,
    "height": 260,
    "thickness": 24,
    "radius": 28,
    "font": "barlow",
    "showPercent": true,
    "showMilestone": true,
    "animate": true,
    "titleOffsetX": 0,
    "titleOffsetY": 0,
    "countOffsetX": 0,
    "countOffsetY": 0,
    "percentSize": 20,
    "percentColor": "#ffffff"
  },
  "ranges": {
    "goal": [
      1,
      1000000000
    ],
    "backgroundOpacity": [
      0,
      1
    ],
    "width": [
      320,
      1600
    ],
    "height": [
      200,
      900
    ],
    "thickness": [
      8,
      40
    ],
    "radius": [
      0,
      60
    ],
    "titleOffsetX": [
      -500,
      500
    ],
    "titleOffsetY": [
      -500,
      500
    ],
    "countOffsetX": [
      -500,
      500
    ],
    "countOffsetY": [
      -500,
      500
    ],
    "percentSize": [
      8,
      160
    ]
  },
  "colors": [
    "color",
    "endColor",
    "textColor",
    "trackColor",
    "backgroundColor",
    "percentColor"
  ],
  "choices": {
    "mode": [
      "reset",
      "cumulative"
    ],
    "style": [
      "glow",
      "segments",
      "ring"
    ],
    "font": [
      "barlow",
      "fira",
      "pressstart2p",
      "orbitron",
      "bungee",
      "audiowide",
      "fredoka",
      "quicksand",
      "pacifico",
      "playfairdisplay",
      "anton",
      "bebasneue",
      "archivoblack",
      "patuaone",
      "lilitaone",
      "baloo2",
      "bangers",
      "righteous",
      "russoone",
      "chakrapetch",
      "rajdhani",
      "teko",
      "vt323",
      "kalam",
      "caveat",
      "lobster",
      "arial",
      "georgia",
      "mono",
      "system",
      "rounded"
    ]
  },
  "booleans": [
    "showPercent",
    "showMilestone",
    "animate"
  ],
  "layoutKeys": [
    "titleOffsetX",
    "titleOffsetY",
    "countOffsetX",
    "countOffsetY",
    "percentSize",
    "percentColor"
  ]
});

export default schema;
