// The table data grid's bottom lines: row count and paging, the statement
// line (the SQL last run, as shown), the bar with what the back end said of
// a save's rows, and the bar with a save's message.
import { useEffect, useState, type KeyboardEvent } from "react";
import { confirmDialog } from "../shell/dialogs";
import { fill, useTexts, type Texts } from "../texts";
import { ALL_ROWS, pageButtons, pageCount, steppedDraft, wholeDraft } from "./rules";
import type { StatementLine } from "./useTableData";
import { Icon } from "../shell/Icon";
import { formatNumber, formatTime } from "../texts/format";
import "./grid.css";

export interface PagingProps {
  t: Texts;
  total: number;
  page: number;
  size: number;
  pending: boolean;
  // Each resolves false when the user kept the pending edits instead.
  goPage(p: number): Promise<boolean>;
  applySize(n: number): Promise<boolean>;
}

// Enter applies the field; the arrow keys step it by one within 1..max, as a
// number field's would.
function wholeFieldKey(e: KeyboardEvent, draft: string, setDraft: (v: string) => void, max: number, apply: () => void) {
  if (e.key === "Enter") apply();
  else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
    e.preventDefault();
    setDraft(steppedDraft(draft, e.key === "ArrowUp" ? 1 : -1, 1, max));
  }
}

export function GridPaging({ t, total, page, size, pending, goPage, applySize }: PagingProps) {
  const [pageDraft, setPageDraft] = useState("1");
  const [sizeDraft, setSizeDraft] = useState(String(size));
  const [sizeBeforeAll, setSizeBeforeAll] = useState(500);
  const pages = pageCount(total, size);
  useEffect(() => setPageDraft(String(page)), [page]);
  const toPage = async (p: number) => {
    if (!(await goPage(p))) setPageDraft(String(page));
  };
  const toSize = async (n: number) => {
    if (!Number.isInteger(n) || n <= 0 || n === size) return;
    setSizeDraft(String((await applySize(n)) ? n : size));
  };
  return (
    <div className="grid-paging">
      <span data-testid="grid-total">
        {total === 0 ? t.noData : size >= ALL_ROWS ? `${t.allRows}: ${formatNumber(total)}` : `${t.rowsOf} ${formatNumber((page - 1) * size + 1)}–${formatNumber(Math.min(page * size, total))} ${t.of} ${formatNumber(total)}`}
        {pending ? <span className="grid-pending"> ● {t.unsavedChanges}</span> : null}
      </span>
      <span className="grid-spacer" />
      {t.rowsPerPage}
      <input
        className="input grid-size"
        data-testid="grid-page-size"
        type="text"
        inputMode="numeric"
        title={t.rowsPerPageTitle}
        value={sizeDraft}
        onChange={(e) => setSizeDraft(wholeDraft(e.target.value))}
        onKeyDown={(e) => wholeFieldKey(e, sizeDraft, setSizeDraft, ALL_ROWS, () => void toSize(Number(sizeDraft)))}
        onBlur={() => void toSize(Number(sizeDraft))}
      />
      <button
        className={`btn ${size >= ALL_ROWS ? "btn-primary" : "btn-default"}`}
        data-testid="grid-all-rows"
        onClick={async () => {
          if (size >= ALL_ROWS) return toSize(sizeBeforeAll);
          if (total > 100000 && !(await confirmDialog({ title: t.dlgLoadAllRows, message: fill(t.allRowsConfirm, { n: formatNumber(total) }), danger: true }))) return;
          const before = size;
          await toSize(ALL_ROWS);
          setSizeBeforeAll(before);
        }}
      >
        {t.allRows}
      </button>
      {size < ALL_ROWS && pages > 1 && (
        <>
          <button className="btn btn-default" title={t.firstPage} disabled={page === 1} onClick={() => void toPage(1)}>⟨⟨</button>
          <button className="btn btn-default" title={t.prevPage} disabled={page === 1} onClick={() => void toPage(page - 1)}>⟨</button>
          {pageButtons(page, pages).map((p, i) =>
            p === "…" ? <span key={`e${i}`}>…</span> : (
              <button key={p} data-testid={`grid-page-${p}`} className={`btn ${p === page ? "btn-primary" : "btn-default"}`} onClick={() => void toPage(p)}>{formatNumber(p)}</button>
            ),
          )}
          <button className="btn btn-default" title={t.nextPage} data-testid="grid-next-page" disabled={page === pages} onClick={() => void toPage(page + 1)}>⟩</button>
          <button className="btn btn-default" title={t.lastPage} disabled={page === pages} onClick={() => void toPage(pages)}>⟩⟩</button>
          {t.page}
          <input
            className="input grid-page-input"
            data-testid="grid-page-input"
            type="text"
            inputMode="numeric"
            title={fill(t.pageInputTitle, { max: pages })}
            value={pageDraft}
            onChange={(e) => setPageDraft(wholeDraft(e.target.value))}
            onKeyDown={(e) => wholeFieldKey(e, pageDraft, setPageDraft, pages, () => void toPage(Math.round(Number(pageDraft)) || 1))}
            onBlur={() => void toPage(Math.round(Number(pageDraft)) || 1)}
          />
          <span>/ {formatNumber(pages)}</span>
        </>
      )}
    </div>
  );
}

export function GridStatementLine({ line }: { line: StatementLine | null }) {
  const t = useTexts();
  if (!line) return null;
  return (
    <div className="grid-sql" data-testid="grid-sql">
      <span>{formatTime(line.ts, { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false })}</span>{" "}
      <code title={line.sql} data-testid="grid-sql-text">{line.sql}</code> {line.ms}ms{" "}
      <button className="btn btn-default" title={t.copySql} onClick={() => void navigator.clipboard?.writeText(line.sql)}><Icon name="copy" size={11} /></button>
    </div>
  );
}

// Shown after a save that went through, until closed or the next save.
export function GridSaveWarnings({ t, warnings, onClose }: { t: Texts; warnings: string[]; onClose(): void }) {
  if (warnings.length === 0) return null;
  return (
    <div className="grid-save-warnings" data-testid="grid-save-warnings">
      <div>
        <div>⚠ {t.gridSavedWithWarning}</div>
        {warnings.map((w) => (
          <div key={w} data-testid="grid-save-warning">{w}</div>
        ))}
      </div>
      <button className="btn btn-default" data-testid="grid-save-warnings-close" title={t.close} onClick={onClose}>✕</button>
    </div>
  );
}

export function GridSaveBar({ message, onClose }: { message: string | null; onClose(): void }) {
  if (!message) return null;
  return (
    <div className="grid-save-bar" data-testid="grid-save-bar">
      <span>{message}</span>
      <button className="btn btn-default" data-testid="grid-save-bar-close" onClick={onClose}>✕</button>
    </div>
  );
}
