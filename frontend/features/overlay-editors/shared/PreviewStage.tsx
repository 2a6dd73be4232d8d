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
