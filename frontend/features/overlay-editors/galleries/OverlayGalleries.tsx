// The overlay pages of the main window: galleries of tiles, one per overlay.
// A tile of "likes", "gifts" or "special" opens its editor in place of the
// gallery; a tile of "follows" opens the overlay's editor window.
import { useState, type ReactNode } from "react";
import { ArrowRight, Crown, Gift, Heart, IdCard, Layers, LoaderCircle } from "lucide-react";
import { invokeCommand, isDesktop } from "../../../app/bridge";
import { translate, useLanguage } from "../../../app/i18n/language";
import { ErrorBanner } from "../../../app/ui/banners";
import { openPopup } from "../../../pages/useMainWindow";
import { LeaderboardEditor } from "../leaderboard/LeaderboardEditor";
import { LikesGoalsEditor } from "../likes-goals/LikesGoalsEditor";
import { TopGiftEditor } from "../top-gift/TopGiftEditor";
import { failureText } from "../shared/settings-model";
import { FusionEditor } from "../fusion/FusionEditor";
import "./galleries.css";

export interface GalleryProps {
  username: string;
  disabled: boolean;
  hidden?: boolean;
}

/** Decorative handles of the posters. */
const POSTER_HANDLES = ["nova.stream", "pixel_luna", "maxwave"];

function Tile({
  testid,
  poster,
  title,
  description,
  disabled,
  opening = false,
  onOpen,
}: {
  testid: string;
  poster: ReactNode;
  title: string;
  description: string;
  disabled: boolean;
  opening?: boolean;
  onOpen: () => void;
}) {
  return (
    <button type="button" className="overlay-tile" data-testid={testid} disabled={disabled} onClick={onOpen}>
      <span className="overlay-poster">{poster}</span>
      <span className="overlay-tile-body">
        <span className="overlay-tile-title">
          {title}
          {opening ? <LoaderCircle className="spin" size={16} aria-hidden="true" /> : <ArrowRight size={16} aria-hidden="true" />}
        </span>
        <span className="overlay-tile-description">{description}</span>
        <span className="overlay-tile-cta">{translate("Personnaliser l’overlay")}</span>
      </span>
    </button>
  );
}

function RankingPoster({ heading, icon }: { heading: string; icon: ReactNode }) {
  return (
    <span className="poster ranking-poster" aria-hidden="true">
      <span className="poster-heading">
        {icon}
        {heading}
      </span>
      {POSTER_HANDLES.map((handle, index) => (
        <span key={handle} className={`poster-row rank-${index + 1}`}>
          <span className="poster-rank">{index + 1}</span>
          <span className="poster-badge">{handle[0].toUpperCase()}</span>
          <span className="poster-handle">{handle}</span>
          <span className="poster-value">{(2400 - 570 * index).toLocaleString("fr-FR")}</span>
        </span>
      ))}
    </span>
  );
}

function GoalsPoster() {
  return (
    <span className="poster goals-poster" aria-hidden="true">
      <span className="poster-heading">
        <span className="poster-heart">♥</span>LIKES GOALS
      </span>
      <span className="goals-poster-numbers">
        <strong>6 400</strong>
        <span>/ 10 000</span>
        <em>64%</em>
      </span>
      <span className="goals-poster-gauge">
        <span style={{ width: "64%" }} />
      </span>
      <span className="goals-poster-motto">✦ {translate("CHAQUE LIKE NOUS RAPPROCHE")} ✦</span>
    </span>
  );
}

function TopGiftPoster() {
  return (
    <span className="poster top-gift-poster">
      <span className="poster-heading" aria-hidden="true">
        <Crown size={15} />
        TOP GIFT
      </span>
      <img src="/gifts/top-gift/preview-galaxy-v1.webp" alt="Galaxy" width={92} height={92} />
      <span className="poster-handle" aria-hidden="true">
        @{POSTER_HANDLES[0]}
      </span>
    </span>
  );
}

function FusionPoster() {
  return (
    <span className="poster fusion-poster" aria-hidden="true">
      <span className="poster-heading">
        <Layers size={15} />
        FUSION OVERLAY
      </span>
      <span className="fusion-poster-chain">
        TOP LIKERS <ArrowRight size={13} /> TOP GIFTERS <ArrowRight size={13} /> LAST FOLLOW
      </span>
      <span className="fusion-poster-dots">● ● ●</span>
    </span>
  );
}

function CardsPoster() {
  return (
    <span className="poster cards-poster">
      <span className="poster-heading">
        <IdCard size={15} aria-hidden="true" />
        {translate("Carte des viewers")}
      </span>
      <span className="cards-poster-card" aria-hidden="true">
        <span>VIEWER</span>
        <span>★ ★ ★</span>
      </span>
    </span>
  );
}

type LikesEditor = "leaderboard" | "goals" | null;

export function LikesGallery({ username, disabled, hidden }: GalleryProps) {
  useLanguage();
  const [open, setOpen] = useState<LikesEditor>(null);
  const back = () => setOpen(null);
  return (
    <div className="overlay-gallery-page" hidden={hidden} data-page="likes">
      {open === "leaderboard" && <LeaderboardEditor kind="likes" username={username} disabled={disabled} onBack={back} />}
      {open === "goals" && <LikesGoalsEditor username={username} disabled={disabled} onBack={back} />}
      {open === null && (
        <section className="overlay-gallery" aria-label={translate("Likes")}>
          <Tile
            testid="likes-open"
            poster={<RankingPoster heading="TOP LIKERS" icon={<Heart size={15} />} />}
            title="Leader board"
            description={translate("Mets en lumière les viewers qui envoient le plus de likes.")}
            disabled={disabled}
            onOpen={() => setOpen("leaderboard")}
          />
          <Tile
            testid="goals-open"
            poster={<GoalsPoster />}
            title="Likes Goals"
            description={translate("Rassemble ton live autour d’un objectif de likes, palier après palier.")}
            disabled={disabled}
            onOpen={() => setOpen("goals")}
          />
        </section>
      )}
    </div>
  );
}

type GiftsEditor = "top-gift" | "gifters" | null;

export function GiftsGallery({ username, disabled, hidden }: GalleryProps) {
  useLanguage();
  const [open, setOpen] = useState<GiftsEditor>(null);
  const back = () => setOpen(null);
  return (
    <div className="overlay-gallery-page" hidden={hidden} data-page="gifts">
      {open === "top-gift" && <TopGiftEditor username={username} disabled={disabled} onBack={back} />}
      {open === "gifters" && <LeaderboardEditor kind="gifters" username={username} disabled={disabled} onBack={back} />}
      {open === null && (
        <section className="overlay-gallery" aria-label={translate("Gifts")}>
          <Tile
            testid="top-gift-open"
            poster={<TopGiftPoster />}
            title="Top gift"
            description={translate("Affiche le cadeau le plus précieux du live et son expéditeur.")}
            disabled={disabled}
            onOpen={() => setOpen("top-gift")}
          />
          <Tile
            testid="gifters-open"
            poster={<RankingPoster heading="TOP GIFTERS" icon={<Gift size={15} />} />}
            title="Top gifters"
            description={translate("Mets en lumière les viewers qui envoient le plus de pièces en cadeaux.")}
            disabled={disabled}
            onOpen={() => setOpen("gifters")}
          />
        </section>
      )}
    </div>
  );
}

export function SpecialGallery({ username, disabled, hidden, onOpenCards }: GalleryProps & { onOpenCards: () => void }) {
  useLanguage();
  const [open, setOpen] = useState<"fusion" | null>(null);
  return (
    <div className="overlay-gallery-page" hidden={hidden} data-page="special">
      {open === "fusion" && (
        <FusionEditor username={username} disabled={disabled} visible={!hidden} onBack={() => setOpen(null)} />
      )}
      {open === null && (
        <section className="overlay-gallery fusion-gallery" aria-label={translate("Special")}>
          <Tile
            testid="fusion-open"
            poster={<FusionPoster />}
            title="Fusion Overlay"
            description={translate("Fais défiler tes overlays dans un seul carrousel, avec leurs réglages habituels.")}
            disabled={disabled}
            onOpen={() => setOpen("fusion")}
          />
          <Tile
            testid="cards-open"
            poster={<CardsPoster />}
            title={translate("Carte des viewers")}
            description={translate("Affiche les cartes de tes viewers et personnalise leur apparence.")}
            disabled={disabled}
            onOpen={onOpenCards}
          />
        </section>
      )}
    </div>
  );
}

export const followTiles = [
  {
    id: "last-follow",
    name: "Last follow",
    description: "Le dernier follower, sa photo et son pseudo.",
    thumbnail: "/follows/last-follow/preview.html",
  },
  {
    id: "follow-alerts",
    name: "Alertes follows",
    description: "Une image et un message personnalisé à chaque nouveau follow.",
    thumbnail: "/follows/follow-alerts/preview.html?gallery=1",
  },
] as const;

export function FollowsGallery({ disabled }: Omit<GalleryProps, "username" | "hidden">) {
  useLanguage();
  const [opening, setOpening] = useState<string | null>(null);
  const [error, setError] = useState("");
  const openTile = async (id: string) => {
    if (!isDesktop()) {
      openPopup(`#overlay-${id}`, `vey-overlay-${id}`, "popup,width=1000,height=780");
      return;
    }
    setOpening(id);
    setError("");
    try {
      await invokeCommand("open_follow_overlay", { id });
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setOpening(null);
    }
  };
  return (
    <section className="overlay-gallery-page" aria-label={translate("Overlays disponibles pour les follows")} data-page="follows">
      <ErrorBanner text={error} onDismiss={() => setError("")} />
      <div className="overlay-gallery">
        {followTiles.map((tile) => (
          <Tile
            key={tile.id}
            testid={`follow-open-${tile.id}`}
            poster={
              <span className="poster frame-poster">
                <iframe
                  src={tile.thumbnail}
                  title={translate("Aperçu {0}", { 0: translate(tile.name) })}
                  tabIndex={-1}
                  loading="lazy"
                  width={640}
                  height={440}
                />
              </span>
            }
            title={translate(tile.name)}
            description={translate(tile.description)}
            disabled={disabled || opening !== null}
            opening={opening === tile.id}
            onOpen={() => void openTile(tile.id)}
          />
        ))}
      </div>
    </section>
  );
}

