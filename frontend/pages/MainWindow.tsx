// The studio's home window: sidebar, top bar, page title, banners, the shown
// page and a footer, covered by the closing overlay while the studio shuts down.
import { lazy, Suspense, useEffect, useState } from "react";
import { LoaderCircle, Sparkles } from "lucide-react";
import { trustedAvatarUrl } from "../app/avatar-url";
import { isDesktop } from "../app/bridge";
import { translate, useLanguage } from "../app/i18n/language";
import { useTheme } from "../app/theme";
import { PageBoundary } from "../app/ui/PageBoundary";
import { InteractionsPage } from "../features/interactions/InteractionsPage";
import { CardsEditor } from "../features/overlay-editors/cards/CardsEditor";
import { StatisticsPage } from "../features/statistics/StatisticsPage";
import { ViewersPage } from "../features/viewers/ViewersPage";
import { TtsChatPage } from "../features/voice/TtsChatPage";
import { FollowsGallery, GiftsGallery, LikesGallery, SpecialGallery } from "../features/overlay-editors/galleries/OverlayGalleries";
import type { StatisticsPeriod } from "../features/statistics/model";
import { AccountPanel } from "./AccountPanel";
import { Feedback } from "./Feedback";
import { LivePage } from "./LivePage";
import { pageTable, type PageId } from "./navigation";
import { SettingsPage } from "./SettingsPage";
import { Sidebar } from "./Sidebar";
import { TopBar } from "./TopBar";
import { UpdatesPanel } from "./UpdatesPanel";
import { useMainWindow } from "./useMainWindow";

// The interactions overlay's code is loaded the first time its page is shown.
const InteractionsOverlayPanel = lazy(() => import("../features/interactions-overlay/InteractionsOverlayPanel"));

export function ClosingOverlay() {
  return (
    <div className="closing-overlay" role="status">
      <LoaderCircle className="spin" size={34} aria-hidden="true" />
      <strong>{translate("Fermeture de la session…")}</strong>
      <span>{translate("Arrêt des connexions et du serveur local.")}</span>
    </div>
  );
}

function PageTitle({ page }: { page: PageId }) {
  const info = pageTable[page];
  return (
    <div className="page-title">
      <div>
        <p className="eyebrow">{translate("TON LIVE, SOUS CONTRÔLE")}</p>
        <h1>{translate(info.title)}</h1>
        <p className="page-description">{translate(info.description)}</p>
      </div>
      <span className="page-symbol" aria-hidden="true">
        <Sparkles size={22} />
      </span>
    </div>
  );
}

export function MainWindow() {
  useLanguage();
  useTheme();
  const controller = useMainWindow();
  const { page, setPage } = controller.navigation;
  // The live page's profile slot, as state: the interactions page, mounted all
  // along, follows the slot as the live page comes and goes.
  const [liveProfileTarget, setLiveProfileTarget] = useState<HTMLDivElement | null>(null);
  const [visited, setVisited] = useState<ReadonlySet<PageId>>(() => new Set([page]));

  useEffect(() => {
    setVisited((current) => (current.has(page) ? current : new Set(current).add(page)));
  }, [page]);

  const shown = (id: PageId) => visited.has(id) || page === id;
  // The overlay galleries stay mounted from their first visit, so an open
  // editor keeps its unsaved state (and its live polling) while the user browses.
  const overlayProps = { username: controller.live.tiktokUsername, disabled: controller.closing || controller.loading };

  return (
    <div className="app-shell">
      <Sidebar page={page} setPage={setPage} autoConnect={controller.navigation.autoConnect} />
      <div className={`main-content page-${page}`}>
        <TopBar {...controller.topbar} />
        <PageTitle page={page} />
        <Feedback {...controller.feedback} />
        <UpdatesPanel settings={page === "settings"} blocked={controller.updateBlocked} save={controller.interactionsOverlay.save} />
        <main className="page-body">
          <PageBoundary hidden={page !== "interactions"}>
            <InteractionsPage {...controller.interactions} visible={page === "interactions"} liveProfileTarget={liveProfileTarget} />
          </PageBoundary>
          <PageBoundary hidden={page !== "tts-chat"}>
            <TtsChatPage model={controller.ttsChat} disabled={controller.closing || controller.loading} hidden={page !== "tts-chat"} />
          </PageBoundary>
          {page === "live" && (
            <PageBoundary>
              <LivePage model={controller.live} profileTargetRef={setLiveProfileTarget} />
            </PageBoundary>
          )}
          {page === "cards" && (
            <PageBoundary>
              <CardsEditor
                username={controller.live.tiktokUsername}
                avatarUrl={trustedAvatarUrl(controller.live.account?.avatar_url)}
                disabled={controller.closing || controller.loading}
                onBack={() => setPage("special")}
              />
            </PageBoundary>
          )}
          {page === "follows" && (
            <PageBoundary>
              <FollowsGallery disabled={overlayProps.disabled} />
            </PageBoundary>
          )}
          {page === "statistics" && (
            <PageBoundary>
              <StatisticsPage desktop={isDesktop()} initialPeriod={controller.statisticsPeriod as StatisticsPeriod} />
            </PageBoundary>
          )}
          {page === "viewers" && (
            <PageBoundary>
              <ViewersPage {...controller.viewers} />
            </PageBoundary>
          )}
          {page === "account" && (
            <PageBoundary>
              <AccountPanel {...controller.account} />
            </PageBoundary>
          )}
          {page === "settings" && (
            <PageBoundary>
              <SettingsPage {...controller.settings} />
            </PageBoundary>
          )}
          {shown("likes") && (
            <PageBoundary hidden={page !== "likes"}>
              <LikesGallery {...overlayProps} hidden={page !== "likes"} />
            </PageBoundary>
          )}
          {shown("gifts") && (
            <PageBoundary hidden={page !== "gifts"}>
              <GiftsGallery {...overlayProps} hidden={page !== "gifts"} />
            </PageBoundary>
          )}
          {shown("special") && (
            <PageBoundary hidden={page !== "special"}>
              <SpecialGallery {...overlayProps} hidden={page !== "special"} onOpenCards={() => setPage("cards")} />
            </PageBoundary>
          )}
          {shown("interactions-overlay") && (
            <PageBoundary hidden={page !== "interactions-overlay"}>
              <Suspense
                fallback={
                  <section className="panel io-loading" role="status" hidden={page !== "interactions-overlay"}>
                    {translate("Chargement des projets…")}
                  </section>
                }
              >
                <InteractionsOverlayPanel
                  key={controller.interactionsOverlay.panelKey}
                  storage={controller.interactionsOverlay.storage}
                  interactions={controller.interactions.value}
                  onEditAction={controller.interactionsOverlay.onEditAction}
                  broadcast={controller.interactionsOverlay.broadcast}
                  active={page === "interactions-overlay"}
                  disabled={controller.closing || controller.loading || controller.interactionsOverlay.preparing}
                  hidden={page !== "interactions-overlay"}
                />
              </Suspense>
            </PageBoundary>
          )}
        </main>
        <footer className="app-footer">
          <span className="footer-mark">
            <Sparkles size={14} aria-hidden="true" />
            {" Brindle"}
          </span>
          <span>
            {translate(
              controller.closing
                ? "Arrêt des connexions et du serveur…"
                : controller.navigation.autoConnect
                  ? "Connexion automatique"
                  : "Connexion manuelle",
            )}
          </span>
        </footer>
      </div>
      {controller.closing && <ClosingOverlay />}
    </div>
  );
}
