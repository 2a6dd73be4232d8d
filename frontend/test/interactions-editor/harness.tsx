// A page of the interactions editor suite: it mounts one of the editor's
// views with the state a page would hold around it, records what the view
// hands back, and exposes both to the test through `window.__harness`.
import { useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { isDesktop } from "../../app/bridge";
import { applyLanguage } from "../../app/i18n/language";
import { ConfirmationProvider } from "../../app/ui/confirmation";
import { ActionEditor } from "../../features/interactions/editor/ActionEditor";
import { BulkEditor } from "../../features/interactions/editor/BulkEditor";
import { applyBulkChange } from "../../features/interactions/editor/bulk";
import { GiftCatalogBar } from "../../features/interactions/editor/GiftCatalogBar";
import { useGiftCatalog } from "../../features/interactions/editor/gift-catalog";
import { ImportReviewDialog } from "../../features/interactions/import/ImportReviewDialog";
import { nativeEffects } from "../../features/interactions/model";
import type { GameImportPreview, InteractionRow } from "../../features/interactions/types";
import "../../app/styles/app.css";

interface Recorded {
  kind: string;
  value?: unknown;
}

const events: Recorded[] = [];
let rowsNow: InteractionRow[] = [];
const record = (kind: string, value?: unknown) => events.push({ kind, value: value === undefined ? undefined : JSON.parse(JSON.stringify(value)) });

function EditorScene({ rows: initial, index: initialIndex, region: initialRegion, locked = false }: { rows: InteractionRow[]; index: number; region: string; locked?: boolean }) {
  const [rows, setRows] = useState(initial);
  // The model's region, which the engine sets once it recorded a choice.
  const [region, setRegion] = useState(initialRegion);
  harness.setRegion = setRegion;
  const [index, setIndex] = useState(initialIndex);
  const [openKey, setOpenKey] = useState(0);
  const catalog = useGiftCatalog({ visible: true, desktop: isDesktop(), region });
  rowsNow = rows;
  const change = (next: InteractionRow[]) => {
    rowsNow = next;
    setRows(next);
  };
  harness.select = (next: number) => {
    setIndex(next);
    setOpenKey((key) => key + 1);
  };
  const row = rows[index];
  return (
    <div className="harness-editor" style={{ display: "grid", gap: 12, padding: 16 }}>
      <GiftCatalogBar catalog={catalog} region={region} locked={locked} disabled={locked} desktop={isDesktop()} />
      <ActionEditor
        row={row}
        index={index}
        nativeEffects={nativeEffects(rows)}
        gifts={catalog.gifts}
        region={region}
        catalogLoading={catalog.loading}
        locked={locked}
        desktop={isDesktop()}
        openKey={openKey}
        onUpdate={(patch) => {
          record("update", patch);
          change(rows.map((entry, at) => (at === index ? { ...entry, ...patch } : entry)));
        }}
        onReplace={(next) => {
          record("replace", next);
          change(rows.map((entry, at) => (at === index ? next : entry)));
        }}
        onDelete={() => record("delete")}
        onChooseSound={() => record("chooseSound")}
        onTest={() => record("test")}
      />
    </div>
  );
}

function BulkScene({ rows: initial, selected }: { rows: InteractionRow[]; selected: number[] }) {
  const [rows, setRows] = useState(initial);
  rowsNow = rows;
  return (
    <div style={{ padding: 16 }}>
      <BulkEditor
        rows={rows}
        selected={selected}
        locked={false}
        desktop={isDesktop()}
        onBulkChange={(fieldId, value) => {
          record("bulk", { fieldId, value });
          const next = applyBulkChange(rows, selected, fieldId, value);
          rowsNow = next;
          setRows(next);
        }}
        onChooseSound={() => record("chooseSound")}
      />
    </div>
  );
}

function ImportScene({ preview }: { preview: GameImportPreview }) {
  const [open, setOpen] = useState(true);
  if (!open) return <p data-testid="import-closed">closed</p>;
  return (
    <ImportReviewDialog
      preview={preview}
      onImported={(model, mode) => {
        record("imported", { model, mode });
        setOpen(false);
      }}
      onCancelled={() => {
        record("cancelled");
        setOpen(false);
      }}
    />
  );
}

let root: Root | null = null;

const harness = {
  select: (_index: number) => undefined as void,
  setRegion: (_region: string) => undefined as void,
  mount(scene: "editor" | "bulk" | "import", props: Record<string, unknown>) {
    root?.unmount();
    events.length = 0;
    root = createRoot(document.getElementById("root")!);
    const view =
      scene === "editor" ? (
        <EditorScene {...(props as unknown as Parameters<typeof EditorScene>[0])} />
      ) : scene === "bulk" ? (
        <BulkScene {...(props as unknown as Parameters<typeof BulkScene>[0])} />
      ) : (
        <ImportScene {...(props as unknown as Parameters<typeof ImportScene>[0])} />
      );
    root.render(<ConfirmationProvider>{view}</ConfirmationProvider>);
  },
  unmount() {
    root?.unmount();
    root = null;
  },
  events: () => JSON.parse(JSON.stringify(events)) as Recorded[],
  rows: () => JSON.parse(JSON.stringify(rowsNow)) as InteractionRow[],
};

declare global {
  interface Window {
    __harness: typeof harness;
  }
}

applyLanguage("fr");
window.__harness = harness;
