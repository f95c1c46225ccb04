// The export dialog, opened by the table grid, the SQL editor's results and
// the workspace's Export button.
export { ExportDialog, type ExportDialogProps } from "./ExportDialog";
export type { ExportSource } from "./rules";
