import type { ReactNode } from "react";
import { formatNumber } from "../../texts/format";

export interface TaskProgressProps {
  // What the task is doing, or how it ended.
  status: ReactNode;
  done: number;
  total: number;
  // The item in hand, shown after the count.
  item?: string;
  // The bar's fill in percent; by default the share of `total` done.
  percent?: number;
  failed?: boolean;
  testid?: string;
  countTestid?: string;
  // Counts beside the status (errors, warnings, rows stored).
  children?: ReactNode;
}

// The line and bar of a staged dialog's run: status, count and item in hand.
export function TaskProgress(p: TaskProgressProps) {
  const percent = p.percent ?? (p.total > 0 ? Math.round((p.done / p.total) * 100) : 0);
  return (
    <>
      <div className="tool-progress" data-testid={p.testid}>
        <span>{p.status}</span>
        {p.children}
        <span className="grow" />
        <span data-testid={p.countTestid}>
          {formatNumber(p.done)} / {formatNumber(p.total)}
          {p.item ? ` · ${p.item}` : ""}
        </span>
      </div>
      <div className={`tool-bar ${p.failed ? "red" : ""}`}>
        <div style={{ width: `${percent}%` }} />
      </div>
    </>
  );
}
