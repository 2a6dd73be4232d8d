// The main window's updates panel lives with its controller under features/.
export { UpdatesPanel } from "../features/updates/UpdatesPanel";
