// The stage a preview frame sits on: the overlay page laid out at its own size
// and scaled down from its top-left corner to fit the column.
import type { RefObject } from "react";
import { translate } from "../../../app/i18n/language";
import { stageScale, useElementWidth } from "./frame";

export function PreviewStage({
  frameRef,
  src,
  title,
  width,
  height,
  maxHeight,
  ready,
  testid,
  minScale = 0,
}: {
  frameRef: RefObject<HTMLIFrameElement | null>;
  src: string;
  /** French source text of the frame's title. */
  title: string;
  width: number;
  height: number;
  maxHeight: number;
  ready: boolean;
  testid: string;
  minScale?: number;
}) {
  const [stageRef, stageWidth] = useElementWidth<HTMLDivElement>();
  const scale = stageWidth > 0 ? Math.max(minScale, stageScale(stageWidth, width, height, maxHeight)) : 0;
  return (
    <div className="overlay-stage" ref={stageRef} data-ready={ready ? "true" : "false"}>
      <div className="overlay-stage-box" style={{ width: width * scale, height: height * scale }}>
        <iframe
          ref={frameRef}
          src={src}
          title={translate(title)}
          data-testid={testid}
          data-scale={scale.toFixed(4)}
          width={width}
          height={height}
          style={{ width, height, transform: `scale(${scale})`, transformOrigin: "0 0" }}
        />
      </div>
    </div>
  );
}

/**
 * The follow windows' stage: the page at its own size, scaled to the column's
 * whole width, with the stage as tall as the scaled page.
 */
export function WidthPreviewStage({
  frameRef,
  src,
  title,
  testid,
  width,
  height,
  background,
  onLoad,
}: {
  frameRef: RefObject<HTMLIFrameElement | null>;
  src: string;
  /** French source text of the frame's title. */
  title: string;
  testid: string;
  width: number;
  height: number;
  background?: string;
  onLoad(): void;
}) {
  const [stageRef, stageWidth] = useElementWidth<HTMLDivElement>();
  const scale = stageWidth > 0 ? stageWidth / width : 1;
  return (
    <div className="editor-stage" ref={stageRef} style={{ height: height * scale, background }}>
      <iframe
        ref={frameRef}
        src={src}
        title={translate(title)}
        data-testid={testid}
        width={width}
        height={height}
        style={{ transform: `scale(${scale})` }}
        onLoad={onLoad}
      />
    </div>
  );
}

/** "Aperçu en direct" with the browser-source size, above the fixed-size previews of the follow windows and the cards page. */
export function PreviewHeading({ width, height }: { width: number; height: number }) {
  return (
    <div className="editor-preview-head">
      <h2>{translate("Aperçu en direct")}</h2>
      <span className="muted">
        {width} × {height}
      </span>
    </div>
  );
}
