// Pages whose tools are not part of this build yet show their frame only.
import { Hourglass } from "lucide-react";
import { translate } from "../app/i18n/language";
import { pageTable, type PageId } from "./navigation";

export function PlaceholderPage({ page, hidden }: { page: PageId; hidden?: boolean }) {
  const info = pageTable[page];
  const Icon = info.icon;
  return (
    <section className={`panel placeholder-page placeholder-${page}`} hidden={hidden} aria-label={translate(info.label)}>
      <span className="placeholder-icon" aria-hidden="true">
        <Icon size={26} />
      </span>
      <div>
        <h2>{translate(info.label)}</h2>
        <p className="placeholder-text">
          <Hourglass size={14} aria-hidden="true" />
          {translate("Bientôt disponible")}
        </p>
      </div>
    </section>
  );
}
