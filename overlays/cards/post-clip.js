// Phaser runs a post effect on a whole-stage render target: it clears the
// target, draws the object into it and then lays the effect's shader over
// the full 1080 × 1920 stage. On a software renderer those full-stage passes
// cost more than everything else on the card, although the effect only ever
// touches the pixels of its own object. A scissor on the object's on-stage
// bounds keeps the clear and both draws to those pixels; the shader itself
// and what it draws are unchanged.

// The object's bounds in drawing-buffer pixels, grown by a pixel for the
// filtered edge and cut to the buffer; null when nothing of it is on stage.
export function scissorBox(bounds, width, height) {
  const left = Math.max(0, Math.floor(bounds.x) - 1);
  const top = Math.max(0, Math.floor(bounds.y) - 1);
  const right = Math.min(width, Math.ceil(bounds.x + bounds.width) + 1);
  const bottom = Math.min(height, Math.ceil(bounds.y + bounds.height) + 1);
  if (!(right > left && bottom > top)) return null;
  return [left, top, right - left, bottom - top];
}

export function clippedToObject(Pipeline) {
  return class extends Pipeline {
    preBatch(gameObject) {
      const renderer = this.renderer;
      this.clipBounds ??= new Phaser.Geom.Rectangle();
      const box = gameObject?.getBounds ? scissorBox(gameObject.getBounds(this.clipBounds), renderer.width, renderer.height) : null;
      // An object wholly off stage is cut to one pixel rather than drawn in full.
      this.clipped = true;
      renderer.pushScissor(...(box ?? [0, 0, 1, 1]));
      return super.preBatch(gameObject);
    }

    postBatch(gameObject) {
      const result = super.postBatch(gameObject);
      if (this.clipped) {
        this.clipped = false;
        this.renderer.popScissor();
      }
      return result;
    }
  };
}

// Swaps Phaser's own shine for the same effect kept to its object's bounds.
export function registerClippedShine(scene) {
  const pipelines = scene.renderer?.pipelines;
  const Shine = window.Phaser?.Renderer?.WebGL?.Pipelines?.FX?.Shine;
  if (!pipelines?.postPipelineClasses || !Shine) return;
  const key = String(Phaser.FX.SHINE);
  if (pipelines.postPipelineClasses.get(key)?.clipped) return;
  const Clipped = clippedToObject(Shine);
  Clipped.clipped = true;
  pipelines.postPipelineClasses.set(key, Clipped);
}
