// Continuous background particles behind the last follower. Canvas 2D only;
// frames run only while the layer is visible and the document is shown.
const TAU = Math.PI * 2;
const MAX_STEP_S = 0.05;

export function createParticleLayer(canvas) {
  const context = canvas.getContext("2d");
  let settings = null;
  let visible = false;
  let stopped = false;
  let frame = null;
  let previous = 0;
  let particles = [];
  let shape = "";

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
      case "embers":
        context.beginPath();
        context.shadowBlur = 3 * size;
        context.shadowColor = settings.particleColor;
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
    const direction = settings.particlePreset === "embers" ? -1 : 1;
    for (let index = 0; index < particles.length; index += 1) {
      const particle = particles[index];
      particle.y += direction * settings.particleSpeed * dt * particle.velocity;
      particle.x += Math.sin(time / 1500 + particle.phase) * dt * 8;
      particle.angle += 0.8 * dt;
      if (particle.y > canvas.height + 25 || particle.y < -25) particles[index] = seed(false);
      drawParticle(particles[index], time);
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
