// Settings schema of the fusion carousel. schema.json beside this file holds
// the same object for tools; the page itself only reads this module.
const deepFreeze = (value) => {
  if (value && typeof value === "object") {
    for (const member of Object.values(value)) deepFreeze(member);
    Object.freeze(value);
  }
  return value;
};

const schema = deepFreeze({
  "defaults": {
    "width": 960,
    "height": 640,
    "interval": 10,
    "transition": "slide-left",
    "transitionDuration": 700,
    "overlays": ["likes-leaderboard", "top-gifters", "last-follow"]
  },
  "ranges": {
    "width": [320, 1920],
    "height": [240, 1920],
    "interval": [1, 300],
    "transitionDuration": [100, 3000]
  },
  "transitions": [
    "none", "slide-left", "slide-right", "slide-up", "slide-down", "fade",
    "elastic", "flip", "flip-up", "cube", "page-turn", "unroll"
  ],
  "sources": [
    { "id": "likes-leaderboard", "label": "Top likers", "width": 440, "height": 620, "path": "/overlays/likes-leaderboard/overlay" },
    { "id": "top-gifters", "label": "Top gifters", "width": 440, "height": 620, "path": "/overlays/top-gifters/overlay" },
    { "id": "last-follow", "label": "Last follow", "width": 640, "height": 440, "path": "/overlays/last-follow/overlay" },
    { "id": "top-gift", "label": "Top gift", "width": 640, "height": 640, "path": "/overlays/top-gift/overlay" },
    { "id": "cards", "label": "Cartes viewers", "width": 1080, "height": 1920, "path": "/overlay" },
    { "id": "follow-alerts", "label": "Alertes follows", "width": 640, "height": 440, "path": "/overlays/follow-alerts/overlay" }
  ],
  "maxSources": 8
});

export default schema;
