// What the studio's self-test reads of the viewer cards page through its
// window globals, from a page or a frame.
export const cardLook = (target) =>
  target.evaluate(() => {
    const overlay = window.cardsOverlay;
    const scene = overlay?.scene;
    const card = scene?.card;
    const name = card?.getByName("viewer-name");
    return {
      textures: ["Card_BGDiamond.png", "Card_BGGold1.png"].map((key) => scene?.textures.exists(key)),
      running: overlay?.game.loop.running,
      renderer: overlay?.game.renderer.type,
      busy: scene?.busy,
      viewer: scene?.currentViewer?.viewer_username,
      layers: card?.list.map((child) => child.name),
      name: name ? { text: name.text, family: name.style.fontFamily, colour: name.style.color } : null,
      nameSize: name ? Number.parseFloat(name.style.fontSize) : null,
      outline: name ? { colour: name.style.stroke, width: name.style.strokeThickness } : null,
      stats: card?.getByName("viewer-stats")?.text,
      background: card?.getByName("background")?.texture.key,
      border: card?.getByName("BorderExt")?.tintTopLeft,
      portrait: card?.getByName("viewer-avatar")?.texture.key,
      placed: card ? { x: scene.targetX, y: card.y, scale: card.scaleX } : null,
      settings: overlay?.settings,
    };
  });

// The colours behind the card: the document, its body and the game's canvas.
export const stageBackgrounds = (target) =>
  target.evaluate(() => [document.documentElement, document.body, document.querySelector("#overlay-game canvas")].map((node) => (node ? getComputedStyle(node).backgroundColor : null)));
