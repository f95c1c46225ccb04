// Screen rules of the split query tab.
export const clampPaneWidth = (percent: number) => Math.min(80, Math.max(20, percent));

export const clampEditorHeight = (px: number) => Math.min(500, Math.max(60, px));

// Width of the left pane from the pointer's x inside the tab.
export function widthFromPointer(x: number, left: number, width: number): number {
  return width > 0 ? clampPaneWidth(((x - left) / width) * 100) : 50;
}

export const canRun = (hasConn: boolean, code: string, running: boolean) => hasConn && code.trim() !== "" && !running;

// The database list of the tab, starting with the tab's own database.
export const initialDatabases = (database: string | undefined) => (database ? [database] : []);
