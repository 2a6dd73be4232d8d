// Settings schema of the leader boards (top gifters and likes leader board);
// both pages carry this same file.
const schema = Object.freeze({
  defaults: Object.freeze({
    nameMode: "username",
    infoSide: "left",
    font: "barlow",
    fontSize: 26,
    textColor: "#ffffff",
    avatarSize: 48,
    frameColor: "#171320",
    frameOpacity: 0.85,
    width: 440,
    height: 620,
    rowGap: 8,
    maxViewers: 30,
    autoScroll: true,
    scrollInterval: 6,
    scrollSpeed: 65,
    top1Color: "#ffd166",
    top2Color: "#c9d6ff",
    top3Color: "#eea47f",
    top1Effect: "sheen",
    top2Effect: "pulse",
    top3Effect: "sparkle",
  }),
  ranges: Object.freeze({
    fontSize: Object.freeze([12, 64]),
    avatarSize: Object.freeze([24, 100]),
    frameOpacity: Object.freeze([0, 1]),
    width: Object.freeze([320, 1000]),
    height: Object.freeze([240, 1200]),
    rowGap: Object.freeze([0, 40]),
    maxViewers: Object.freeze([1, 100]),
    scrollInterval: Object.freeze([1, 60]),
    scrollSpeed: Object.freeze([10, 300]),
  }),
  colors: Object.freeze(["textColor", "frameColor", "top1Color", "top2Color", "top3Color"]),
  effects: Object.freeze(["none", "pulse", "sheen", "sparkle"]),
  nameModes: Object.freeze(["username", "nickname"]),
  infoSides: Object.freeze(["left", "right"]),
});

export default schema;
