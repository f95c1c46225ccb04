// Dialogs opened from several screens, each loaded with its first opening.
import { onDemand } from "./shell/onDemand";

export const ExportDialog = onDemand("the export dialog", () => import("./exportdialog").then((m) => m.ExportDialog));
