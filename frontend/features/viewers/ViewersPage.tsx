// The main window's viewer page only opens the two tools: each runs in a window
// of its own, so an operation in progress cannot be lost by changing page.
import { Coins, GitMerge } from "lucide-react";
import { translate } from "../../app/i18n/language";
import type { ViewerToolKind } from "./model";
import "./viewers.css";

export interface ViewersPageProps {
  onOpen: (kind: ViewerToolKind) => void;
  opening: ViewerToolKind | null;
  closing: boolean;
}

export const viewerCards = [
  {
    kind: "merge",
    title: "Fusionner des comptes",
    text: "Réunis deux comptes d’un même viewer. Additionne leurs compteurs et choisis les attributs et le pseudo à conserver.",
    icon: GitMerge,
  },
  {
    kind: "points",
    title: "Ajouter des points",
    text: "Recherche un viewer, sélectionne son compte et ajoute le nombre de points souhaité à son solde.",
    icon: Coins,
  },
] as const;

export function ViewersPage({ onOpen, opening, closing }: ViewersPageProps) {
  return (
    <section className="viewer-management" data-testid="viewer-management">
      {viewerCards.map(({ kind, title, text, icon: Icon }) => (
        <article key={kind} className="panel viewer-tool-card">
          <span className="viewer-tool-icon" aria-hidden="true">
            <Icon size={22} />
          </span>
          <h2>{translate(title)}</h2>
          <p className="muted">{translate(text)}</p>
          <button
            type="button"
            className="button primary"
            data-testid={`open-viewer-${kind}`}
            disabled={opening !== null || closing}
            onClick={() => onOpen(kind)}
          >
            {translate(title)}
          </button>
        </article>
      ))}
    </section>
  );
}
