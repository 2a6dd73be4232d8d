// Text and avatar motions. A text motion is rebuilt only when its text,
// motion or duration change, so streaming colour or size edits from the
// editor never restarts a running animation.
const signatures = new WeakMap();

export function textMotion(element, text, motion, duration) {
  const signature = `${motion}\u0000${duration}\u0000${text}`;
  if (signatures.get(element) === signature) return;
  signatures.set(element, signature);
  element.replaceChildren();
  element.dataset.motion = motion;
  element.style.setProperty("--motion-duration", `${duration}s`);
  if (motion !== "wave") {
    element.textContent = text;
    return;
  }
  // One inline box per code point, each a step behind the previous on the wave.
  [...text].forEach((character, index) => {
    const span = document.createElement("span");
    span.textContent = character;
    span.style.animationDelay = `${Number((-0.08 * index).toFixed(2))}s`;
    element.append(span);
  });
}

export function avatarMotion(element, motion, duration) {
  element.dataset.motion = motion;
  element.style.setProperty("--motion-duration", `${duration}s`);
}
