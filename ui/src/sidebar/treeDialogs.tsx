// One slot for the modal dialogs that tree entries open from other modules
// (maintenance, sample dump, database properties, rename). A module calls
// showTreeDialog with a render function; the tree draws whatever is shown.
// Only one such dialog is open at a time; a new one replaces the old.
import { useEffect, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useEscapeClose } from "../shell/useEscapeClose";
import "./treeDialogs.css";

export { useEscapeClose };

type Render = (close: () => void) => ReactNode;

let current: { id: number; render: Render } | null = null;
let nextId = 1;
const listeners = new Set<() => void>();

function publish() {
  for (const l of [...listeners]) l();
}

export function showTreeDialog(render: Render): void {
  current = { id: nextId++, render };
  publish();
}

export function closeTreeDialog(): void {
  current = null;
  publish();
}

export function TreeDialogSlot() {
  const [, redraw] = useState(0);
  useEffect(() => {
    const l = () => redraw((n) => n + 1);
    listeners.add(l);
    return () => void listeners.delete(l);
  }, []);
  if (!current) return null;
  const { id, render } = current;
  const close = () => {
    if (current?.id === id) closeTreeDialog();
  };
  // Drawn over the whole window, not inside the tree panel.
  return createPortal(<div key={id}>{render(close)}</div>, document.body);
}

// The frame of such a dialog: dimmed backdrop, at most 90 % of the window
// high; Escape and a press on the backdrop close it unless `busy`.
export function ToolDialog(p: { width: number; title: ReactNode; busy: boolean; onClose(): void; testId: string; children: ReactNode; foot: ReactNode }) {
  useEscapeClose(!p.busy, p.onClose);
  return (
    <div className="modal-backdrop tool-backdrop" onMouseDown={(e) => e.target === e.currentTarget && !p.busy && p.onClose()}>
      <div className="modal-box tool-dialog" role="dialog" data-testid={p.testId} style={{ width: `min(${p.width}px, 95%)` }}>
        <div className="modal-head">{p.title}</div>
        <div className="modal-body">{p.children}</div>
        <div className="modal-foot">{p.foot}</div>
      </div>
    </div>
  );
}
