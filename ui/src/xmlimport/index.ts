// The XML/JSON to database dialog, opened from the workspace's main menu.
export { XmlToDatabaseDialog } from "./XmlToDatabaseDialog";
