// Keeps a failing page from taking the whole window with it: React removes
// everything under the nearest boundary when a render throws, so each page of
// the main window sits in one of these. The sidebar, the top bar and the other
// pages stay usable, and the page says what went wrong.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { RotateCcw, TriangleAlert } from "lucide-react";
import { translate } from "../i18n/language";

interface BoundaryProps {
  children: ReactNode;
  /** The page is not the one shown: its failure notice stays hidden too. */
  hidden?: boolean;
}

interface BoundaryState {
  error: unknown;
  failed: boolean;
}

function describe(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  return typeof error === "string" ? error : "";
}

export class PageBoundary extends Component<BoundaryProps, BoundaryState> {
  state: BoundaryState = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): BoundaryState {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("page failed to render", error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const detail = describe(this.state.error);
    return (
      <section className="panel page-failure" hidden={this.props.hidden} data-testid="page-failure">
        <div className="banner error" role="alert">
          <TriangleAlert size={18} aria-hidden="true" />
          <span className="banner-text">
            {translate("Cette page a rencontré une erreur et ne peut pas s’afficher. Le reste de l’application fonctionne toujours.")}
            {detail && <small className="page-failure-detail">{detail}</small>}
          </span>
        </div>
        <button type="button" className="button secondary" onClick={() => this.setState({ error: null, failed: false })}>
          <RotateCcw size={16} aria-hidden="true" />
          {translate("Réessayer")}
        </button>
      </section>
    );
  }
}
