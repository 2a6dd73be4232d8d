// The control column's forms: the properties of one block, the common
// properties of several, and the number field they share (typed text kept while
// typing, applied on leaving the field).
import { useId, useState, type ReactNode } from "react";
import { Copy, ImagePlus, Trash2, X } from "lucide-react";
import { translate } from "../../app/i18n/language";
import { FontOptions } from "../overlay-editors/shared/controls";
import { commonValue, readNumberField, type BlockPatch } from "./editor-model";
import { MAX_PICTURES, MAX_SIDE, type OverlayBlock, type TextAlign, type TextPosition } from "./types";

export const TEXT_POSITIONS: readonly { value: TextPosition; label: string }[] = [
  { value: "left", label: "À gauche de l’image" },
  { value: "top", label: "Au-dessus de l’image" },
  { value: "right", label: "À droite de l’image" },
  { value: "bottom", label: "En dessous de l’image" },
];

export const TEXT_ALIGNS: readonly { value: TextAlign; label: string }[] = [
  { value: "left", label: "Gauche" },
  { value: "center", label: "Centré" },
  { value: "right", label: "Droite" },
];

const MIXED = "Valeurs différentes";

interface NumberFieldProps {
  label: string;
  testid?: string;
  /** Undefined when the selected blocks differ. */
  value: number | undefined;
  min: number;
  max: number;
  step?: number;
  onValue(value: number): void;
}

export function NumberField({ label, testid, value, min, max, step = 1, onValue }: NumberFieldProps) {
  const [text, setText] = useState<string | null>(null);
  const id = useId();
  const apply = () => {
    if (text === null) return;
    setText(null);
    const current = value ?? Number.NaN;
    const next = readNumberField(text, current, min, max, step);
    if (Number.isFinite(next) && next !== value) onValue(next);
  };
  return (
    <label className="io-field io-number" htmlFor={id}>
      <span>{translate(label)}</span>
      <input
        id={id}
        type="number"
        inputMode="decimal"
        data-testid={testid}
        min={min}
        max={max}
        step={step}
        value={text ?? (value === undefined ? "" : String(value))}
        placeholder={value === undefined ? translate(MIXED) : undefined}
        onChange={(event) => setText(event.currentTarget.value)}
        onBlur={apply}
        onKeyDown={(event) => {
          if (event.key === "Enter") event.currentTarget.blur();
        }}
      />
    </label>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="io-field">
      <span>{translate(label)}</span>
      {children}
    </label>
  );
}

function ChoiceSelect<T extends string>({
  label,
  testid,
  value,
  choices,
  onValue,
}: {
  label: string;
  testid?: string;
  value: T | undefined;
  choices: readonly { value: T; label: string }[];
  onValue(value: T): void;
}) {
  return (
    <Field label={label}>
      <select data-testid={testid} value={value ?? ""} onChange={(event) => onValue(event.currentTarget.value as T)}>
        {value === undefined && (
          <option value="" disabled>
            {translate(MIXED)}
          </option>
        )}
        {choices.map((choice) => (
          <option key={choice.value} value={choice.value}>
            {translate(choice.label)}
          </option>
        ))}
      </select>
    </Field>
  );
}

function FontSelect({ testid, value, onValue }: { testid: string; value: string | undefined; onValue(value: string): void }) {
  return (
    <Field label="Police">
      <select data-testid={testid} value={value ?? ""} onChange={(event) => onValue(event.currentTarget.value)}>
        {value === undefined && (
          <option value="" disabled>
            {translate(MIXED)}
          </option>
        )}
        <FontOptions values="family" current={value ?? ""} />
      </select>
    </Field>
  );
}

function ColourField({ label, testid, value, onValue }: { label: string; testid?: string; value: string; onValue(value: string): void }) {
  return (
    <label className="io-field io-colour">
      <span>{translate(label)}</span>
      <span className="io-colour-value">
        <input type="color" data-testid={testid} value={value.toLowerCase()} onChange={(event) => onValue(event.currentTarget.value)} />
        <code>{value.toLowerCase()}</code>
      </span>
    </label>
  );
}

export interface BlockPropertiesProps {
  block: OverlayBlock;
  canDuplicate: boolean;
  onEdit(patch: BlockPatch): void;
  onDuplicate(): void;
  onDelete(): void;
  onAddImages(files: File[]): void;
  onIcon(file: File): void;
  onRemoveImage(index: number): void;
  onRemoveIcon(): void;
}

export function BlockProperties({ block, canDuplicate, onEdit, onDuplicate, onDelete, onAddImages, onIcon, onRemoveImage, onRemoveIcon }: BlockPropertiesProps) {
  const imagesId = useId();
  const iconId = useId();
  const full = block.images.length >= MAX_PICTURES;
  return (
    <section className="io-section" aria-label={translate("Propriétés du bloc")}>
      <div className="io-section-head">
        <h3>{translate("Propriétés du bloc")}</h3>
        <button
          type="button"
          className="icon-button"
          data-testid="gifts-duplicate-block"
          disabled={!canDuplicate}
          title={translate("Dupliquer le bloc")}
          aria-label={translate("Dupliquer le bloc")}
          onClick={onDuplicate}
        >
          <Copy size={16} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="icon-button danger"
          data-testid="gifts-delete-block"
          title={translate("Supprimer le bloc")}
          aria-label={translate("Supprimer le bloc")}
          onClick={onDelete}
        >
          <Trash2 size={16} aria-hidden="true" />
        </button>
      </div>
      <Field label="Texte">
        <textarea data-testid="gifts-text" rows={3} maxLength={500} value={block.text} onChange={(event) => onEdit({ text: event.currentTarget.value.slice(0, 500) })} />
      </Field>
      <ChoiceSelect label="Position du texte" testid="gifts-text-position" value={block.textPosition} choices={TEXT_POSITIONS} onValue={(textPosition) => onEdit({ textPosition })} />
      <div className="io-row">
        <ColourField label="Couleur du texte" testid="gifts-color" value={block.color} onValue={(color) => onEdit({ color })} />
        <NumberField label="Taille du texte" testid="gifts-font-size" value={block.fontSize} min={8} max={96} onValue={(fontSize) => onEdit({ fontSize })} />
      </div>
      <FontSelect testid="gifts-font" value={block.font} onValue={(font) => onEdit({ font })} />
      <ChoiceSelect label="Alignement du texte" testid="gifts-align" value={block.align} choices={TEXT_ALIGNS} onValue={(align) => onEdit({ align })} />
      <div className="io-row">
        <ColourField label="Couleur du contour" testid="gifts-stroke" value={block.stroke} onValue={(stroke) => onEdit({ stroke })} />
        <NumberField label="Contour du texte" testid="gifts-stroke-width" value={block.strokeWidth} min={0} max={12} step={0.5} onValue={(strokeWidth) => onEdit({ strokeWidth })} />
      </div>
      <label className="io-field">
        <span>
          {translate("Taille du bloc")}
          {" · "}
          {Math.round(block.scale * 100)}
          {" %"}
        </span>
        <input
          type="range"
          data-testid="gifts-scale"
          min={0.25}
          max={3}
          step={0.05}
          value={block.scale}
          onChange={(event) => onEdit({ scale: Number(event.currentTarget.value) })}
        />
      </label>
      <div className="io-row">
        <NumberField label="X" testid="gifts-x" value={Math.round(block.x)} min={0} max={MAX_SIDE} onValue={(x) => onEdit({ x })} />
        <NumberField label="Y" testid="gifts-y" value={Math.round(block.y)} min={0} max={MAX_SIDE} onValue={(y) => onEdit({ y })} />
      </div>
      {block.link ? (
        <div className="io-pictures" role="group" aria-label={translate("Cadeaux liés à l’action")}>
          {block.images.map((image) => (
            <img key={image.id} src={image.source} alt={translate("Cadeau lié à l’action")} />
          ))}
        </div>
      ) : (
        <>
          <div className="io-file">
            <label htmlFor={imagesId} className={`button small${full ? " disabled" : ""}`}>
              <ImagePlus size={15} aria-hidden="true" />
              {translate("Ajouter des images")}
            </label>
            <input
              id={imagesId}
              className="io-file-input"
              type="file"
              data-testid="gifts-images"
              accept="image/png,image/jpeg,image/webp,image/gif"
              multiple
              disabled={full}
              onChange={(event) => {
                const files = Array.from(event.currentTarget.files ?? []);
                event.currentTarget.value = "";
                onAddImages(files);
              }}
            />
          </div>
          <p className="io-help muted">{translate("PNG, JPEG, WebP ou GIF · 12 Mio par fichier · 10 images par bloc. Les GIF sont importés en image fixe.")}</p>
          {block.images.length > 0 && (
            <div className="io-pictures">
              {block.images.map((image, index) => (
                <figure key={image.id} className="io-picture">
                  <img src={image.source} alt="" />
                  <button
                    type="button"
                    className="icon-button io-picture-remove"
                    title={translate("Retirer l’image {0}", { 0: index + 1 })}
                    aria-label={translate("Retirer l’image {0}", { 0: index + 1 })}
                    onClick={() => onRemoveImage(index)}
                  >
                    <X size={14} aria-hidden="true" />
                  </button>
                </figure>
              ))}
            </div>
          )}
        </>
      )}
      <div className="io-file">
        <label htmlFor={iconId} className="button small">
          <ImagePlus size={15} aria-hidden="true" />
          {translate(block.icon ? "Remplacer l’icône" : "Ajouter une icône")}
        </label>
        <input
          id={iconId}
          className="io-file-input"
          type="file"
          data-testid="gifts-icon"
          accept="image/png,image/jpeg,image/webp,image/gif"
          onChange={(event) => {
            const file = event.currentTarget.files?.[0];
            event.currentTarget.value = "";
            if (file) onIcon(file);
          }}
        />
        {block.icon && (
          <>
            <img className="io-icon-preview" src={block.icon} alt="" />
            <button type="button" className="button small" data-testid="gifts-remove-icon" onClick={onRemoveIcon}>
              <X size={14} aria-hidden="true" />
              {translate("Retirer l’icône")}
            </button>
          </>
        )}
      </div>
    </section>
  );
}

export interface BulkPropertiesProps {
  blocks: readonly OverlayBlock[];
  bounds: { x: number; y: number } | null;
  onEdit(patch: BlockPatch): void;
  onClearText(): void;
  onMoveGroup(target: { x?: number; y?: number }): void;
  onDelete(): void;
}

export function BulkProperties({ blocks, bounds, onEdit, onClearText, onMoveGroup, onDelete }: BulkPropertiesProps) {
  const text = commonValue(blocks, "text");
  const color = commonValue(blocks, "color");
  const stroke = commonValue(blocks, "stroke");
  const scale = commonValue(blocks, "scale");
  return (
    <section className="io-section" data-testid="gifts-bulk-properties" aria-label={translate("Propriétés communes")}>
      <h3>{translate("Propriétés communes")}</h3>
      <p className="io-help">{translate("{0} blocs sélectionnés", { 0: blocks.length })}</p>
      <p className="io-help muted">
        {translate("Seule la propriété modifiée est appliquée à tous les blocs sélectionnés. Les cadeaux et les icônes restent propres à chaque bloc.")}
      </p>
      <Field label="Texte">
        <textarea
          data-testid="gifts-bulk-text"
          rows={2}
          maxLength={500}
          value={text ?? ""}
          placeholder={text === undefined ? translate(MIXED) : undefined}
          onChange={(event) => onEdit({ text: event.currentTarget.value.slice(0, 500) })}
        />
      </Field>
      <p className="io-help muted">{translate("Une saisie remplace le texte de tous les blocs sélectionnés.")}</p>
      <button type="button" className="button small" data-testid="gifts-bulk-clear-text" onClick={onClearText}>
        {translate("Effacer le texte des blocs sélectionnés")}
      </button>
      <ChoiceSelect
        label="Position du texte"
        testid="gifts-bulk-text-position"
        value={commonValue(blocks, "textPosition")}
        choices={TEXT_POSITIONS}
        onValue={(textPosition) => onEdit({ textPosition })}
      />
      <div className="io-row">
        <div className="io-mixed-colour">
          <ColourField label="Couleur du texte" testid="gifts-bulk-color" value={color ?? "#ffffff"} onValue={(value) => onEdit({ color: value })} />
          {color === undefined && (
            <button type="button" className="button small" data-testid="gifts-bulk-color-apply" onClick={() => onEdit({ color: "#ffffff" })}>
              {translate("Appliquer le blanc")}
            </button>
          )}
        </div>
        <div className="io-mixed-colour">
          <ColourField label="Couleur du contour" testid="gifts-bulk-stroke" value={stroke ?? "#000000"} onValue={(value) => onEdit({ stroke: value })} />
          {stroke === undefined && (
            <button type="button" className="button small" data-testid="gifts-bulk-stroke-apply" onClick={() => onEdit({ stroke: "#000000" })}>
              {translate("Appliquer le noir")}
            </button>
          )}
        </div>
      </div>
      <div className="io-row">
        <NumberField label="Taille du texte" testid="gifts-bulk-font-size" value={commonValue(blocks, "fontSize")} min={8} max={96} onValue={(fontSize) => onEdit({ fontSize })} />
        <NumberField
          label="Contour du texte"
          testid="gifts-bulk-stroke-width"
          value={commonValue(blocks, "strokeWidth")}
          min={0}
          max={12}
          step={0.5}
          onValue={(strokeWidth) => onEdit({ strokeWidth })}
        />
      </div>
      <FontSelect testid="gifts-bulk-font" value={commonValue(blocks, "font")} onValue={(font) => onEdit({ font })} />
      <ChoiceSelect label="Alignement du texte" testid="gifts-bulk-align" value={commonValue(blocks, "align")} choices={TEXT_ALIGNS} onValue={(align) => onEdit({ align })} />
      <NumberField
        label="Taille des blocs (%)"
        testid="gifts-bulk-scale"
        value={scale === undefined ? undefined : Math.round(scale * 100)}
        min={25}
        max={300}
        onValue={(percent) => onEdit({ scale: percent / 100 })}
      />
      <fieldset className="io-group-position">
        <legend>{translate("Position du groupe")}</legend>
        <div className="io-row">
          <NumberField label="X" testid="gifts-bulk-x" value={bounds ? Math.round(bounds.x) : undefined} min={0} max={MAX_SIDE} onValue={(x) => onMoveGroup({ x })} />
          <NumberField label="Y" testid="gifts-bulk-y" value={bounds ? Math.round(bounds.y) : undefined} min={0} max={MAX_SIDE} onValue={(y) => onMoveGroup({ y })} />
        </div>
        <p className="io-help muted">{translate("Déplacer le groupe conserve l’écart entre les blocs.")}</p>
      </fieldset>
      <button type="button" className="button small danger" data-testid="gifts-delete-selection" onClick={onDelete}>
        <Trash2 size={15} aria-hidden="true" />
        {translate("Supprimer la sélection")}
      </button>
    </section>
  );
}
