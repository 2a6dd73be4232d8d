// One finite burst of particles on a canvas. A burst is seeded once, drawn
// until its last particle dies, and leaves the canvas hidden and idle: no
// frame is requested while nothing lives.
const TAU = Math.PI * 2;
const CONFETTI_EXTRA = ["#ffffff", "#ffd65a", "#a78bfa", "#55dcff"];

// The draws happen in a fixed order (direction, speed, size, life, rotation,
// spin, then colour for confetti only) so a seeded generator gives one burst.
export function seedBurst(settings, origin, random = Math.random) {
  if (settings.particlePreset === "none" || settings.particleOpacity === 0) return [];
  const particles = [];
  for (let index = 0; index < settings.particleCount; index += 1) {
    const direction = -Math.PI / 2 + (random() - 0.5) * TAU * settings.particleSpread / 100;
    const speed = settings.particleSpeed * (0.55 + 0.7 * random());
    const size = settings.particleSize * (0.65 + 0.7 * random());
    const life = settings.particleDuration * (0.7 + 0.3 * random());
    const rotation = TAU * random();
    const spin = (random() - 0.5) * 6;
    const color = settings.particlePreset === "confetti"
      ? [settings.particleColor, ...CONFETTI_EXTRA][Math.floor(5 * random())]
      : settings.particleColor;
    particles.push({
      x: origin.x,
      y: origin.y,
      vx: Math.cos(direction) * speed,
      vy: Math.sin(direction) * speed,
      size,
      life,
      rotation,
      spin,
      color,
    });
  }
  return particles;
}

function star(context, points, size) {
  const vertices = points * 2;
  context.beginPath();
  for (let index = 0; index < vertices; index += 1) {
    const angle = (index * TAU) / vertices - Math.PI / 2;
    const radius = index % 2 === 0 ? 0.55 * size : 0.22 * size;
    const x = Math.cos(angle) * radius;
    const y = Math.sin(angle) * radius;
    if (index === 0) context.moveTo(x, y);
    else context.lineTo(x, y);
  }
  context.closePath();
  context.fill();
}

function drawShape(context, preset, size) {
  switch (preset) {
    case "confetti":
      context.fillRect(-size / 2, -size / 4, size, size / 2);
      break;
    case "hearts":
      context.beginPath();
      context.moveTo(0, 0.5 * size);
      context.bezierCurveTo(-size, -0.1 * size, -0.5 * size, -0.8 * size, 0, -0.3 * size);
      context.bezierCurveTo(0.5 * size, -0.8 * size, size, -0.1 * size, 0, 0.5 * size);
      context.closePath();
      context.fill();
      break;
    case "stars":
      star(context, 5, size);
      break;
    case "sparkles":
      star(context, 4, size);
      break;
    case "bubbles":
      context.beginPath();
      context.lineWidth = Math.max(1, size / 8);
      context.arc(0, 0, size / 2, 0, TAU);
      context.stroke();
      break;
    default:
      break;
  }
}

export function createBurstLayer(canvas, options = {}) {
  const now = options.now ?? (() => performance.now());
  const request = options.request ?? ((callback) => requestAnimationFrame(callback));
  const cancel = options.cancel ?? ((handle) => cancelAnimationFrame(handle));
  const random = options.random ?? Math.random;
  const context = canvas.getContext("2d");
  let particles = [];
  let settings = null;
  let startedAt = 0;
  let frame = null;

  function clear() {
    if (frame !== null) cancel(frame);
    frame = null;
    particles = [];
    context?.clearRect(0, 0, canvas.width, canvas.height);
    canvas.hidden = true;
    canvas.dataset.active = "0";
  }

  function draw(time) {
    frame = null;
    const age = Math.max(0, (time - startedAt) / 1000);
    // A late frame still draws every particle at its true age.
    particles = particles.filter((particle) => age < particle.life);
    context.clearRect(0, 0, canvas.width, canvas.height);
    canvas.dataset.active = String(particles.length);
    if (particles.length === 0) {
      clear();
      return;
    }
    const preset = settings.particlePreset;
    const gravity = preset === "bubbles" || preset === "hearts" ? -20 : 100;
    for (const particle of particles) {
      context.save();
      context.translate(particle.x + particle.vx * age, particle.y + particle.vy * age + (gravity * age * age) / 2);
      context.rotate(particle.rotation + particle.spin * age);
      context.globalAlpha = settings.particleOpacity * Math.pow(1 - age / particle.life, 0.8);
      context.fillStyle = particle.color;
      context.strokeStyle = particle.color;
      drawShape(context, preset, particle.size);
      context.restore();
    }
    frame = request(() => draw(now()));
  }

  function start(value, origin) {
    clear();
    if (!context) return;
    const seeded = seedBurst(value, origin, random);
    if (seeded.length === 0) return;
    particles = seeded;
    settings = value;
    startedAt = now();
    canvas.hidden = false;
    canvas.dataset.preset = String(value.particlePreset);
    canvas.dataset.emitted = String(seeded.length);
    canvas.dataset.bursts = String((Number(canvas.dataset.bursts) || 0) + 1);
    draw(startedAt);
  }

  clear();
  return { start, clear };
}
