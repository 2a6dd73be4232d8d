// Continuous background particles behind the last follower. Canvas 2D only;
// frames run only while the layer is visible and the document is shown.
const TAU = Math.PI * 2;
const MAX_STEP_S = 0.05;
// Seeded sizes span 0.55 to 1.35 × particleSize; embers are drawn from one
// glow sprite per step of that span (a step is 1/15 of the span, at most
// 0.64 px at the largest particle size).
const SMALLEST_SIZE = 0.55;
const SIZE_SPAN = 0.8;
const GLOW_STEPS = 16;
// An ember is a disc of radius size/2 under a shadow blur of 3 × size; drawn
// in 8 bits, that blur has faded to nothing 3.75 × size from the centre.
const GLOW_REACH = 3.75;

export function createParticleLayer(canvas) {
  const context = canvas.getContext("2d");
  let settings = null;
  let visible = false;
  let stopped = false;
  let frame = null;
  let previous = 0;
  let particles = [];
  let shape = "";
  let glow = null;

  function resize() {
    canvas.width = window.innerWidth;
    canvas.height = window.innerHeight;
  }

  function seed(initial) {
    const { width, height } = canvas;
    const spread = settings.particleSpread / 100;
    let y;
    if (initial) y = Math.random() * height;
    else y = settings.particlePreset === "embers" ? height + 20 : -20;
    return {
      x: (width * settings.x) / 100 + (Math.random() - 0.5) * width * spread,
      y,
      size: settings.particleSize * (0.55 + 0.8 * Math.random()),
      velocity: 0.5 + Math.random(),
      angle: TAU * Math.random(),
      phase: TAU * Math.random(),
    };
  }

  function cancel() {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
  }

  function schedule() {
    if (frame !== null || stopped || !visible || document.hidden) return;
    // The first frame after a pause advances by one frame, not by the pause.
    previous = performance.now();
    frame = requestAnimationFrame(draw);
  }

  // A shadow blur per particle and per frame costs most of a frame at full
  // HD in a software renderer. The glow is drawn once, off screen, for each
  // colour and size step, and every ember is a copy of one of these sprites,
  // unscaled and on whole pixels, the cheapest copy there is.
  function glowSprite(size) {
    const key = `${settings.particleColor}|${settings.particleSize}`;
    if (glow?.key !== key) glow = { key, sprites: new Array(GLOW_STEPS) };
    const ratio = (size / settings.particleSize - SMALLEST_SIZE) / SIZE_SPAN;
    const step = Math.min(GLOW_STEPS - 1, Math.max(0, Math.round(ratio * (GLOW_STEPS - 1))));
    const cached = glow.sprites[step];
    if (cached) return cached;
    const drawn = settings.particleSize * (SMALLEST_SIZE + (SIZE_SPAN * step) / (GLOW_STEPS - 1));
    const half = Math.ceil(drawn * GLOW_REACH);
    const image = canvas.ownerDocument.createElement("canvas");
    image.width = 2 * half;
    image.height = 2 * half;
    const pen = image.getContext("2d");
    if (pen) {
      pen.fillStyle = settings.particleColor;
      pen.shadowColor = settings.particleColor;
      pen.shadowBlur = 3 * drawn;
      pen.beginPath();
      pen.arc(half, half, drawn / 2, 0, TAU);
      pen.fill();
    }
    glow.sprites[step] = { image, half };
    return glow.sprites[step];
  }

  // A disc looks the same at every angle: an ember needs no rotation.
  function drawEmber(particle) {
    const { image, half } = glowSprite(particle.size);
    context.save();
    context.globalAlpha = settings.particleOpacity;
    context.drawImage(image, Math.round(particle.x) - half, Math.round(particle.y) - half);
    context.restore();
  }

  function drawParticle(particle, time) {
    const { size } = particle;
    let alpha = settings.particleOpacity;
    if (settings.particlePreset === "sparkles") alpha *= 0.4 + 0.6 * Math.abs(Math.sin(time / 800 + particle.phase));
    context.save();
    context.translate(particle.x, particle.y);
    context.rotate(particle.angle);
    context.globalAlpha = alpha;
    switch (settings.particlePreset) {
      case "confetti":
        context.fillRect(-size / 2, -size / 4, size, size / 2);
        break;
      case "sparkles":
        context.beginPath();
        for (let corner = 0; corner < 8; corner += 1) {
          const radius = corner % 2 === 0 ? size : 0.25 * size;
          const angle = (corner * Math.PI) / 4;
          if (corner === 0) context.moveTo(Math.cos(angle) * radius, Math.sin(angle) * radius);
          else context.lineTo(Math.cos(angle) * radius, Math.sin(angle) * radius);
        }
        context.closePath();
        context.fill();
        break;
      case "bubbles":
        context.beginPath();
        context.lineWidth = 1.2;
        context.arc(0, 0, size / 2, 0, TAU);
        context.stroke();
        break;
      case "snow":
        context.beginPath();
        context.arc(0, 0, size / 2, 0, TAU);
        context.fill();
        break;
      default:
        break;
    }
    context.restore();
  }

  function draw(time) {
    frame = null;
    if (stopped || !visible || document.hidden || !context) return;
    let dt = (time - previous) / 1000;
    if (Number.isNaN(dt)) dt = 0;
    dt = Math.min(dt, MAX_STEP_S);
    previous = time;
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = settings.particleColor;
    context.strokeStyle = settings.particleColor;
    const embers = settings.particlePreset === "embers";
    const direction = embers ? -1 : 1;
    for (let index = 0; index < particles.length; index += 1) {
      const particle = particles[index];
      particle.y += direction * settings.particleSpeed * dt * particle.velocity;
      particle.x += Math.sin(time / 1500 + particle.phase) * dt * 8;
      particle.angle += 0.8 * dt;
      if (particle.y > canvas.height + 25 || particle.y < -25) particles[index] = seed(false);
      if (embers) drawEmber(particles[index]);
      else drawParticle(particles[index], time);
    }
    frame = requestAnimationFrame(draw);
  }

  function configure(value, hasViewer) {
    settings = value;
    visible = hasViewer && value.particlePreset !== "none" && value.particleCount > 0 && value.particleOpacity > 0;
    canvas.hidden = !visible;
    const next = [value.particlePreset, value.particleCount, value.particleSize, value.particleSpread, value.x].join("|");
    if (next !== shape) {
      shape = next;
      particles = Array.from({ length: value.particleCount }, () => seed(true));
    }
    if (!visible) {
      cancel();
      context?.clearRect(0, 0, canvas.width, canvas.height);
      return;
    }
    schedule();
  }

  function onVisibility() {
    if (document.hidden) cancel();
    else schedule();
  }

  function stop() {
    stopped = true;
    cancel();
    removeEventListener("resize", resize);
    document.removeEventListener("visibilitychange", onVisibility);
    context?.clearRect(0, 0, canvas.width, canvas.height);
  }

  resize();
  addEventListener("resize", resize);
  document.addEventListener("visibilitychange", onVisibility);
  return { configure, stop };
}
