// The main window's pages and the sidebar's order. Labels, titles and
// descriptions are French and pass through translate when shown.
import type { LucideIcon } from "lucide-react";
import {
  ChartColumn,
  CircleUser,
  Gift,
  Heart,
  IdCard,
  Layers,
  MessageSquare,
  Radio,
  Settings,
  Sparkles,
  UserPlus,
  Users,
  Zap,
  LayoutTemplate,
} from "lucide-react";

export type PageId =
  | "live"
  | "statistics"
  | "interactions"
  | "tts-chat"
  | "viewers"
  | "follows"
  | "likes"
  | "gifts"
  | "interactions-overlay"
  | "special"
  | "cards"
  | "account"
  | "settings";

export interface PageInfo {
  label: string;
  title: string;
  description: string;
  icon: LucideIcon;
}

export const pageTable: Readonly<Record<PageId, PageInfo>> = {
  live: {
    label: "Mon live",
    title: "Prêt pour le live ?",
    description: "Connecte ton live et suis tes interactions en un seul endroit.",
    icon: Radio,
  },
  statistics: {
    label: "Statistiques",
    title: "Tes lives en chiffres",
    description: "Explore ton historique et compare les moments forts de tes lives.",
    icon: ChartColumn,
  },
  interactions: {
    label: "Interactions",
    title: "Tes interactions, tes actions",
    description: "Transforme les cadeaux et les réactions de ton live en touches et en sons.",
    icon: Zap,
  },
  "tts-chat": {
    label: "TTS Chat voice",
    title: "Donne une voix à ton chat",
    description: "Personnalise la lecture des messages de ton live et les viewers autorisés à parler.",
    icon: MessageSquare,
  },
  viewers: {
    label: "Gestion viewers",
    title: "Gestion viewers",
    description: "Fusionne des comptes viewers ou ajoute des points à leur solde.",
    icon: Users,
  },
  follows: {
    label: "Follows",
    title: "Overlays de follows",
    description: "Choisis un overlay pour mettre en valeur tes nouveaux followers.",
    icon: UserPlus,
  },
  likes: {
    label: "Likes",
    title: "Overlays de likes",
    description: "Affiche et personnalise le classement des likes de ton live.",
    icon: Heart,
  },
  gifts: {
    label: "Gifts",
    title: "Overlays de cadeaux",
    description: "Mets en valeur les cadeaux marquants de ton live.",
    icon: Gift,
  },
  "interactions-overlay": {
    label: "Interactions overlay",
    title: "Crée tes overlays d’interactions",
    description: "Compose tes visuels et exporte-les en PNG pour ton logiciel de diffusion.",
    icon: LayoutTemplate,
  },
  special: {
    label: "Special",
    title: "Overlays spéciaux",
    description: "Choisis un overlay spécial pour personnaliser ta scène.",
    icon: Sparkles,
  },
  cards: {
    label: "Carte des viewers",
    title: "Carte des viewers",
    description: "Personnalise tes cartes et prépare le lien pour ton logiciel de diffusion.",
    icon: IdCard,
  },
  account: {
    label: "Compte TikTok",
    title: "Ton compte TikTok",
    description: "Connecte ton compte TikTok pour lancer ton live et retrouver ton identité dans le studio.",
    icon: CircleUser,
  },
  settings: {
    label: "Réglages",
    title: "Tes préférences",
    description: "Personnalise l’apparence et configure les connexions de l’application.",
    icon: Settings,
  },
};

export interface PageEntry {
  kind: "page";
  page: PageId;
}

export interface GroupEntry {
  kind: "group";
  id: string;
  label: string;
  icon: LucideIcon;
  pages: readonly PageId[];
  landingPage?: PageId;
}

export type NavigationEntry = PageEntry | GroupEntry;

export const navigationEntries: readonly NavigationEntry[] = [
  { kind: "page", page: "live" },
  { kind: "page", page: "statistics" },
  {
    kind: "group",
    id: "interaction-tools",
    label: "Interactions",
    icon: Zap,
    pages: ["interactions", "tts-chat"],
    landingPage: "interactions",
  },
  { kind: "page", page: "viewers" },
  {
    kind: "group",
    id: "overlays",
    label: "Overlays",
    icon: Layers,
    pages: ["follows", "likes", "gifts", "interactions-overlay", "special"],
  },
  { kind: "page", page: "account" },
  { kind: "page", page: "settings" },
];

/** "cards" lives under "special": the sidebar and the breadcrumb treat it as that page's child. */
export function highlightedPage(page: PageId): PageId {
  return page === "cards" ? "special" : page;
}

export function groupOf(page: PageId): GroupEntry | undefined {
  const shown = highlightedPage(page);
  return navigationEntries.find((entry): entry is GroupEntry => entry.kind === "group" && entry.pages.includes(shown));
}

/** The breadcrumb after "Studio": French labels, outermost first. */
export function breadcrumb(page: PageId): string[] {
  const trail: string[] = [];
  const group = groupOf(page);
  if (group && group.landingPage !== page) trail.push(group.label);
  if (page === "cards") trail.push(pageTable.special.label);
  trail.push(pageTable[page].label);
  return trail;
}
