// Hosts the universe card renderer alone, the way the cards page drives it,
// and records every phase it reports.
import { createUniversePreview } from "/cards/universe/preview.js?v=1";

const phases = [];
const labels = [];
const universe = createUniversePreview({ onState: (state) => phases.push(state) });
window.universeHost = {
  universe,
  phases,
  labels,
  // Remembers each counter label as it shows, to check the order on the clip's clock.
  watchLabels() {
    const tick = () => {
      const { label } = universe.state.stats;
      if (label && labels.at(-1) !== label) labels.push(label);
      requestAnimationFrame(tick);
    };
    tick();
  },
};
