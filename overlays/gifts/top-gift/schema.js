// Settings schema of the top gift page. schema.json beside this file holds
// the same object for readers outside the page; the font list is written out
// in the font bank’s catalogue order.
const deepFreeze = (value) => {
  if (value && typeof value === "object") {
    for (const member of Object.values(value)) deepFreeze(member);
    Object.freeze(value);
  }
  return value;
};

const schema = deepFreeze({
  "defaults": {
    "giftSize": 200,
    "entrance": "pop",
    "entranceDuration": 650,
    "giftMotion": "bouncy",
    "giftDuration": 3,
    "nameMode": "username",
    "font": "barlow",
    "fontSize": 34,
    "textColor": "#ffffff",
    "textBorderColor": "#201128",
    "textBorderWidth": 2,
    "textOffsetX": 0,
    "textOffsetY": 20,
    "textMotion": "none",
    "textDuration": 3,
    "showAvatar": true,
    "avatarSize": 44,
    "avatarOffsetX": -12,
    "avatarOffsetY": 0,
    "avatarBorderColor": "#ff5cdd",
    "avatarBorderWidth": 2,
    "avatarMotion": "none",
    "avatarDuration": 3,
    "particlePreset": "none",
    "particleCount": 60,
    "particleSize": 10,
    "particleSpeed": 180,
    "particleSpread": 100,
    "particleOpacity": 0.9,
    "particleDuration": 1.8,
    "particleColor": "#ff5cdd",
    "titleText": "Top gift",
    "titleFont": "barlow",
    "titleFontSize": 38,
    "titleColor": "#ffffff",
    "titleBorderColor": "#201128",
    "titleBorderWidth": 2,
    "titleOffsetX": 0,
    "titleOffsetY": -30,
    "titleMotion": "none",
    "titleDuration": 3
  },
  "ranges": {
    "giftSize": [
      64,
      420
    ],
    "entranceDuration": [
      150,
      2000
    ],
    "giftDuration": [
      0.5,
      10
    ],
    "fontSize": [
      12,
      96
    ],
    "textBorderWidth": [
      0,
      8
    ],
    "textOffsetX": [
      -250,
      250
    ],
    "textOffsetY": [
      -150,
      250
    ],
    "textDuration": [
      0.5,
      10
    ],
    "avatarSize": [
      20,
      140
    ],
    "avatarOffsetX": [
      -250,
      250
    ],
    "avatarOffsetY": [
      -200,
      200
    ],
    "avatarBorderWidth": [
      0,
      8
    ],
    "avatarDuration": [
      0.5,
      10
    ],
    "particleCount": [
      10,
      200
    ],
    "particleSize": [
      2,
      30
    ],
    "particleSpeed": [
      20,
      400
    ],
    "particleSpread": [
      10,
      100
    ],
    "particleOpacity": [
      0,
      1
    ],
    "particleDuration": [
      0.3,
      3
    ],
    "titleFontSize": [
      12,
      96
    ],
    "titleBorderWidth": [
      0,
      8
    ],
    "titleOffsetX": [
      -250,
      250
    ],
    "titleOffsetY": [
      -150,
      250
    ],
    "titleDuration": [
      0.5,
      10
    ]
  },
  "colors": [
    "textColor",
    "textBorderColor",
    "avatarBorderColor",
    "particleColor",
    "titleColor",
    "titleBorderColor"
  ],
  "choices": {
    "entrance": [
      "none",
      "fade",
      "pop",
      "slide",
      "spin",
      "bounce"
    ],
    "giftMotion": [
      "none",
      "float",
      "pulse",
      "rock",
      "bouncy"
    ],
    "nameMode": [
      "username",
      "nickname"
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
      "mono"
    ],
    "textMotion": [
      "none",
      "float",
      "pulse",
      "glow",
      "bouncy"
    ],
    "avatarMotion": [
      "none",
      "float",
      "pulse",
      "spin",
      "bouncy"
    ],
    "particlePreset": [
      "none",
      "confetti",
      "hearts",
      "stars",
      "sparkles",
      "bubbles"
    ],
    "titleFont": [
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
      "mono"
    ],
    "titleMotion": [
      "none",
      "float",
      "pulse",
      "glow",
      "bouncy"
    ]
  },
  "decimal": [
    "giftDuration",
    "textDuration",
    "avatarDuration",
    "particleOpacity",
    "particleDuration",
    "titleDuration"
  ],
  "texts": {
    "titleText": 80
  }
});

export default schema;
