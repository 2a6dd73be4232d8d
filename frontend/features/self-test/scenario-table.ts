// Every scenario the runner can play in the main window, by name, each loaded
// only when its page is played. The dispatch table (model.ts) names them.
import type { Scenario } from "./context";

type Loader = () => Promise<Scenario>;

export const scenarioTable = {
  // Interactions, voice, statistics, settings and account pages.
  giftPicker: () => import("./scenarios/gift-picker").then((module) => module.giftPickerScenario),
  gameProfile: () => import("./scenarios/game-profile").then((module) => module.gameProfileScenario),
  nativeRules: () => import("./scenarios/native-rules").then((module) => module.nativeRulesScenario),
  confirmations: () => import("./scenarios/confirmations").then((module) => module.confirmationsScenario),
  profileImport: () => import("./scenarios/profile-import").then((module) => module.profileImportScenario),
  tikfinityImport: () => import("./scenarios/tikfinity-import").then((module) => module.tikfinityImportScenario),
  interactionAutosave: () => import("./scenarios/interaction-autosave").then((module) => module.interactionAutosaveScenario),
  ttsChat: () => import("./scenarios/tts-chat").then((module) => module.ttsChatScenario),
  localVoices: () => import("./scenarios/local-voices").then((module) => module.localVoicesScenario),
  statistics: () => import("./scenarios/statistics").then((module) => module.statisticsScenario),
  localization: () => import("./scenarios/localization").then((module) => module.localizationScenario),
  autoConnect: () => import("./scenarios/auto-connect").then((module) => module.autoConnectScenario),
  appearance: () => import("./scenarios/appearance").then((module) => module.appearanceScenario),
  sessionResume: () => import("./scenarios/session-resume").then((module) => module.sessionResumeScenario),
  // The runner's own scenarios: the main window's side of the secondary windows.
  simulation: () => import("./simulation").then((module) => module.simulationScenario),
  journal: () => import("./journal").then((module) => module.journalScenario),
  viewerWindows: () => import("./viewer-windows").then((module) => module.exerciseViewerWindows),
  followWindows: () => import("./follow-windows").then((module) => module.exerciseFollowWindows),
  // Overlay editors.
  topGift: () => import("./scenarios/top-gift").then((module) => module.topGiftScenario),
  likesGoals: () => import("./scenarios/likes-goals").then((module) => module.likesGoalsScenario),
  likesLeaderBoard: () => import("./scenarios/leaderboard").then((module) => module.likesLeaderBoardScenario),
  giftersLeaderBoard: () => import("./scenarios/leaderboard").then((module) => module.giftersLeaderBoardScenario),
  fusion: () => import("./scenarios/fusion").then((module) => module.fusionScenario),
  fusionRemote: () => import("./scenarios/fusion").then((module) => module.fusionRemoteScenario),
  viewerCards: () => import("./scenarios/viewer-cards").then((module) => module.viewerCardsScenario),
  interactionsOverlay: () => import("./scenarios/interactions-overlay").then((module) => module.interactionsOverlayScenario),
  linkedGifts: () => import("./scenarios/linked-gifts").then((module) => module.linkedGiftsScenario),
} satisfies Record<string, Loader>;

export type ScenarioName = keyof typeof scenarioTable;

