// The fixed navigation column of the main window.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import brandLogo from "../app/assets/brand-logo.svg";
import brandSymbol from "../app/assets/brand-symbol.svg";
import { APP_VERSION } from "../app/deployment";
import { translate } from "../app/i18n/language";
import { groupOf, highlightedPage, navigationEntries, pageTable, type GroupEntry, type PageId } from "./navigation";

interface SidebarProps {
  page: PageId;
  setPage: (page: PageId) => void;
  autoConnect: boolean;
}

/** Slides a highlight to the active item of a list; invisible when none is active. */
function useHighlight(container: RefObject<HTMLElement | null>, activeKey: string | null) {
  const [box, setBox] = useState<{ top: number; height: number } | null>(null);
  useLayoutEffect(() => {
    const root = container.current;
    if (!root) return;
    const place = () => {
      const item = activeKey ? root.querySelector<HTMLElement>(`[data-nav-key="${activeKey}"]`) : null;
      if (!item || item.offsetParent === null) {
        setBox(null);
        return;
      }
      setBox({ top: item.offsetTop, height: item.offsetHeight });
    };
    place();
    const observer = new ResizeObserver(place);
    observer.observe(root);
    return () => observer.disconnect();
  }, [container, activeKey]);
  return (
    <span
      className="nav-highlight"
      aria-hidden="true"
      style={box ? { transform: `translateY(${box.top}px)`, height: box.height, opacity: 1 } : { opacity: 0 }}
    />
  );
}

function PageButton({ page, active, child, onSelect }: { page: PageId; active: boolean; child: boolean; onSelect: () => void }) {
  const info = pageTable[page];
  const label = translate(child && page === "interactions" ? "Actions et événements" : info.label);
  const Icon = info.icon;
  return (
    <button
      type="button"
      className={`nav-item${child ? " nav-child" : ""}${active ? " active" : ""}`}
      data-testid={child && page === "interactions" ? "nav-interactions-child" : `nav-${page}`}
      data-nav-key={page}
      title={label}
      aria-label={label}
      aria-current={active ? "page" : undefined}
      onClick={onSelect}
    >
      <Icon size={child ? 16 : 19} aria-hidden="true" />
      <span className="nav-text">{label}</span>
      {active && !child && <ChevronRight className="nav-chevron" size={16} aria-hidden="true" />}
    </button>
  );
}

function NavGroup({
  group,
  shown,
  expanded,
  onToggle,
  setPage,
}: {
  group: GroupEntry;
  shown: PageId;
  expanded: boolean;
  onToggle: () => void;
  setPage: (page: PageId) => void;
}) {
  const childrenRef = useRef<HTMLDivElement>(null);
  const childActive = expanded && group.pages.includes(shown) ? shown : null;
  const highlight = useHighlight(childrenRef, childActive);
  const label = translate(group.label);
  const Icon = group.icon;
  const regionId = `nav-${group.id}-children`;
  return (
    <div className="nav-group">
      <button
        type="button"
        className={`nav-item nav-group-button${group.pages.includes(shown) ? " within" : ""}`}
        data-testid={`nav-${group.landingPage ?? group.id}`}
        data-nav-key={`group:${group.id}`}
        title={label}
        aria-label={label}
        aria-expanded={expanded}
        aria-controls={regionId}
        onClick={onToggle}
      >
        <Icon size={19} aria-hidden="true" />
        <span className="nav-text">{label}</span>
        <ChevronDown className={`nav-chevron group-chevron${expanded ? " open" : ""}`} size={16} aria-hidden="true" />
      </button>
      <div
        id={regionId}
        ref={childrenRef}
        className="nav-children"
        hidden={!expanded}
        inert={!expanded}
      >
        {highlight}
        {group.pages.map((child) => (
          <PageButton key={child} page={child} child active={child === shown} onSelect={() => setPage(child)} />
        ))}
      </div>
    </div>
  );
}

export function Sidebar({ page, setPage, autoConnect }: SidebarProps) {
  const shown = highlightedPage(page);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => {
    const group = groupOf(page);
    return new Set(group ? [group.id] : []);
  });
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const group = groupOf(page);
    if (group) setExpanded((current) => (current.has(group.id) ? current : new Set(current).add(group.id)));
  }, [page]);

  const topActive = navigationEntries.some((entry) => entry.kind === "page" && entry.page === shown) ? shown : null;
  const highlight = useHighlight(listRef, topActive);

  const toggle = (group: GroupEntry) => {
    const outside = !group.pages.includes(shown);
    setExpanded((current) => {
      const next = new Set(current);
      if (group.landingPage && outside) next.add(group.id);
      else if (next.has(group.id)) next.delete(group.id);
      else next.add(group.id);
      return next;
    });
    if (group.landingPage) setPage(group.landingPage);
  };

  const brandLabel = translate("Lumeva Brindle — Mon live");
  return (
    <aside className="sidebar">
      <button type="button" className="brand" aria-label={brandLabel} title={brandLabel} onClick={() => setPage("live")}>
        <img className="brand-logo" src={brandLogo} alt="Lumeva Brindle" width={150} height={40} />
        <img className="brand-symbol" src={brandSymbol} alt="" width={40} height={40} />
      </button>
      <p className="nav-label">{translate("ESPACE CRÉATEUR")}</p>
      <nav className="nav" aria-label={translate("Navigation principale")}>
        <div className="nav-list" ref={listRef}>
          {highlight}
          {navigationEntries.map((entry) =>
            entry.kind === "page" ? (
              <PageButton
                key={entry.page}
                page={entry.page}
                child={false}
                active={entry.page === shown}
                onSelect={() => setPage(entry.page)}
              />
            ) : (
              <NavGroup
                key={entry.id}
                group={entry}
                shown={shown}
                expanded={expanded.has(entry.id)}
                onToggle={() => toggle(entry)}
                setPage={setPage}
              />
            ),
          )}
        </div>
      </nav>
      <div className="sidebar-bottom">
        <div className="sidebar-note">
          <strong>{translate("Tu gardes la main")}</strong>
          <span>
            {translate(
              autoConnect
                ? "Ton live se connecte automatiquement. Tu peux mettre la surveillance en pause."
                : "La connexion automatique est désactivée dans les réglages.",
            )}
          </span>
        </div>
        <p className="sidebar-version">
          <span>Brindle</span>
          <span>v{APP_VERSION}</span>
        </p>
      </div>
    </aside>
  );
}
