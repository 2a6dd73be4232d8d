// Secondary windows whose tools are not part of this build yet show their frame.
import { Hourglass } from "lucide-react";
import { translate, useLanguage } from "../app/i18n/language";
import { useTheme } from "../app/theme";

export function PlaceholderWindow({ title }: { title: string }) {
  useLanguage();
  useTheme();
  return (
    <div className="placeholder-window">
      <header className="page-title window-title">
        <div>
          <h1>{translate(title)}</h1>
        </div>
      </header>
      <section className="panel placeholder-page">
        <span className="placeholder-icon" aria-hidden="true">
          <Hourglass size={24} />
        </span>
        <p className="placeholder-text">{translate("Bientôt disponible")}</p>
      </section>
    </div>
  );
}
