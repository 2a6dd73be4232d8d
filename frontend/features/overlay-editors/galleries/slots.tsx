// Where the editors that are not part of this build plug into the galleries.
// The fusion editor replaces FusionEditorSlot with itself; until then its tile
// opens a panel that says so, with the gallery's back button.
import { ArrowLeft, Hourglass } from "lucide-react";
import { translate } from "../../../app/i18n/language";

export interface GalleryEditorProps {
  username: string;
  disabled: boolean;
  onBack: () => void;
}

export function FusionEditorSlot({ onBack }: GalleryEditorProps & { visible: boolean }) {
  return (
    <section className="panel overlay-editor" data-testid="fusion-editor">
      <header className="overlay-toolbar">
        <button type="button" className="button small" onClick={onBack}>
          <ArrowLeft size={15} aria-hidden="true" />
          {translate("Special")}
        </button>
        <div className="overlay-toolbar-title">
          <h2>Fusion Overlay</h2>
          <p className="placeholder-text">
            <Hourglass size={14} aria-hidden="true" />
            {translate("Bientôt disponible")}
          </p>
        </div>
      </header>
    </section>
  );
}
