// A project drawn by the editor's own block shapes into an SVG of a chosen
// width outside the window, and the boxes its pictures and texts take there:
// what the streamer would see in the preview, measured without touching the
// editor on screen.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { BlockShape } from "../../interactions-overlay/InteractionsOverlayCanvas";
import { isBlockVisible, type OverlayProject } from "../../interactions-overlay/types";

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PreviewBlockBoxes {
  id: string;
  pictures: Box[];
  /** The text element's box; null for a block without text. */
  text: Box | null;
}

const boxOf = (element: Element, origin: DOMRect): Box => {
  const rect = element.getBoundingClientRect();
  return { x: rect.left - origin.left, y: rect.top - origin.top, width: rect.width, height: rect.height };
};

/** The boxes, in pixels of the drawing, of every visible block's pictures and text. */
export async function measurePreview(project: OverlayProject, width: number): Promise<PreviewBlockBoxes[]> {
  await document.fonts.ready;
  const host = document.createElement("div");
  host.setAttribute("aria-hidden", "true");
  // Off-screen, yet laid out: a hidden element would have no boxes.
  host.style.cssText = `position:fixed;left:-${width + 10_000}px;top:0;width:${width}px;pointer-events:none;contain:strict;height:${Math.ceil((width * project.height) / project.width)}px`;
  document.body.append(host);
  const root = createRoot(host);
  try {
    flushSync(() =>
      root.render(
        <svg viewBox={`0 0 ${project.width} ${project.height}`} width={width} height={(width * project.height) / project.width}>
          {project.blocks.filter(isBlockVisible).map((block) => (
            <BlockShape key={block.id} block={block} dx={0} dy={0} selected={false} guides={false} placeholder="" />
          ))}
        </svg>,
      ),
    );
    const svg = host.querySelector("svg");
    if (!svg) throw new Error("Preview drawing missing");
    const origin = svg.getBoundingClientRect();
    return Array.from(svg.querySelectorAll<SVGGElement>("[data-block-id]"), (group) => {
      const text = group.querySelector("text");
      return {
        id: group.dataset.blockId ?? "",
        pictures: Array.from(group.querySelectorAll("image"), (image) => boxOf(image, origin)),
        text: text ? boxOf(text, origin) : null,
      };
    });
  } finally {
    root.unmount();
    host.remove();
  }
}
