// The page reaches the shared font bank through this module only.
export { fontCatalog } from "../../shared/fonts/catalog.js?v=1.3.1";
