// The data search tab: finds a text in the rows of chosen tables of one
// database. Results stream in per table while the back-end works; Cancel
// stops it before the next table.
import { useEffect, useRef, useState } from "react";
import { listTables } from "../api/catalog";
import type { SearchProgress, SearchResult } from "../api/search";
import { searchCancel, searchDatabase } from "../api/search";
import type { Unlisten } from "../ipc";
import { listen } from "../ipc";
import { serverErrorText } from "../shell/errorText";
import { useAppStore } from "../store/appStore";
import { fill, useLanguage, useTexts } from "../texts";
import { pluralForm } from "../texts/plural";
import { addStreamed, canSearch, countLabel, everySelected, LIMITS, summary, tablesToSend, toggleEvery, toggleExpanded, toggleTable } from "./rules";
import "./datasearch.css";
import { Icon } from "../shell/Icon";
import { formatNumber } from "../texts/format";
import { ResultTable } from "../shell/ResultTable";
import "./datasearch.css";

export function DataSearchTab({ connectionId, database }: { connectionId: string; database: string }) {
  const t = useTexts();
  const lang = useLanguage();
  const conn = useAppStore((s) => s.connections.find((c) => c.id === connectionId));
  const [tables, setTables] = useState<string[]>([]);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [term, setTerm] = useState("");
  const [limit, setLimit] = useState<number>(50);
  const [includeNonText, setIncludeNonText] = useState(false);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<SearchProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [searched, setSearched] = useState("");
  const [results, setResults] = useState<SearchResult[]>([]);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const unlisteners = useRef<Unlisten[]>([]);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      for (const u of unlisteners.current.splice(0)) u();
    };
  }, []);

  useEffect(() => {
    if (!conn || !database) return;
    let on = true;
    listTables(conn, database)
      .then((list) => {
        if (!on) return;
        setTables(list);
        setSelected(new Set(list));
      })
      .catch((e) => console.warn("list_tables failed:", e));
    return () => {
      on = false;
    };
  }, [conn, database]);

  const run = async () => {
    if (!conn || !canSearch(term, selected, running, true)) return;
    const trimmed = term.trim();
    const sent = tablesToSend(tables, selected);
    setRunning(true);
    setResults([]);
    setSearched(trimmed);
    setError(null);
    setExpanded(new Set());
    setProgress({ done: 0, total: sent.length, table: "" });
    let streamed = { results: [] as SearchResult[], expanded: new Set<string>() };
    const mine: Unlisten[] = [];
    try {
      mine.push(await listen<SearchProgress>("search_progress", (e) => live.current && setProgress(e.payload)));
      mine.push(
        await listen<SearchResult>("search_result", (e) => {
          streamed = addStreamed(streamed, e.payload);
          if (!live.current) return;
          setResults(streamed.results);
          setExpanded(streamed.expanded);
        }),
      );
      unlisteners.current.push(...mine);
      const all = await searchDatabase({ conn, database, tables: sent, term: trimmed, limit, includeNonText });
      if (live.current) setResults(all);
    } catch (e) {
      if (live.current) setError(serverErrorText(e));
    } finally {
      for (const u of mine) u();
      unlisteners.current = unlisteners.current.filter((u) => !mine.includes(u));
      if (live.current) {
        setRunning(false);
        setProgress(null);
      }
    }
  };

  const found = summary(results);
  const ready = canSearch(term, selected, running, !!conn);

  return (
    <div className="ds-tab" data-testid="data-search-tab">
      <div className="ds-left">
        <div className="ds-left-head">
          <span>{`${t.tablesLabel} (${selected.size}/${tables.length})`}</span>
          <button className="ds-link" data-testid="ds-toggle-all" onClick={() => setSelected(toggleEvery(tables, selected))}>
            {everySelected(tables, selected) ? t.dataSearchNone : t.dataSearchAll}
          </button>
        </div>
        <div className="ds-left-list">
          {tables.map((name) => (
            <label key={name} className="ds-table" title={name}>
              <input type="checkbox" data-testid="ds-table-box" checked={selected.has(name)} onChange={() => setSelected(toggleTable(selected, name))} />
              <span className="ds-table-name">{name}</span>
            </label>
          ))}
        </div>
      </div>
      <div className="ds-main">
        <div className="ds-bar">
          <input
            className="input ds-term"
            data-testid="ds-term"
            autoFocus
            placeholder={t.dataSearchPlaceholder}
            value={term}
            onChange={(e) => setTerm(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && void run()}
          />
          <label className="ds-allcols" title={t.dataSearchAllColsHint}>
            <input type="checkbox" data-testid="ds-all-cols" checked={includeNonText} onChange={(e) => setIncludeNonText(e.target.checked)} />
            {t.dataSearchAllCols}
          </label>
          <select className="input" data-testid="ds-limit" value={limit} onChange={(e) => setLimit(Number(e.target.value))}>
            {LIMITS.map((n) => (
              <option key={n} value={n}>
                {fill(t.dsMaxRows, { n })}
              </option>
            ))}
          </select>
          {running ? (
            <button className="btn btn-danger" data-testid="ds-cancel" onClick={() => void searchCancel().catch(() => undefined)}>
              {t.dataSearchCancel}
            </button>
          ) : (
            <button className="btn btn-primary" data-testid="ds-run" disabled={!ready} onClick={() => void run()}>
              {t.dataSearchRun}
            </button>
          )}
        </div>
        {error && (
          <div className="ds-error" data-testid="ds-error">
            {error}
          </div>
        )}
        {running && (
          <div className="ds-running" data-testid="ds-running">
            <span className="ds-spin">⟳</span> {t.dataSearchRunningLabel}
            {progress && progress.total > 0 && ` ${progress.done}/${progress.total}`}
            {progress?.table ? ` — ${progress.table}` : ""}
          </div>
        )}
        {!running && results.length > 0 && (
          <div className="ds-summary" data-testid="ds-summary">
            {around(pluralForm(lang, t.dataSearchFoundRows, found.rows), <b className="text-success">{formatNumber(found.rows, undefined, lang)}</b>)}{" "}
            {around(pluralForm(lang, t.dataSearchFoundTables, found.tables), <span className="ds-accent">{formatNumber(found.tables, undefined, lang)}</span>)}{" "}
            <i>"{searched}"</i>
          </div>
        )}
        <div className="ds-results">
          {!running && searched === "" && (
            <div className="ds-empty">
              <div className="ds-empty-icon">
                <Icon name="data-search" size={32} />
              </div>
              <div>{t.dataSearchHint}</div>
              <div className="ds-empty-sub">{includeNonText ? t.dataSearchHintSubAll : t.dataSearchHintSub}</div>
            </div>
          )}
          {!running && searched !== "" && results.length === 0 && !error && (
            <div className="ds-empty" data-testid="ds-no-results">
              <div className="ds-empty-icon">
                <Icon name="search" size={32} />
              </div>
              <div>{`${t.dataSearchNoResults} "${searched}"`}</div>
            </div>
          )}
          {results.map((r, i) => {
            const open = expanded.has(r.table);
            return (
              <div key={`${r.table}-${i}`} className="ds-block" data-testid="ds-block" data-table={r.table}>
                <div className="ds-block-head" data-testid="ds-block-head" onClick={() => setExpanded(toggleExpanded(expanded, r.table))}>
                  <span>{open ? "▾" : "▸"}</span>
                  <span className="ds-block-name"><Icon name="table-structure" /> {r.table}</span>
                  {r.error ? (
                    <span className="text-danger">{t.errorWord}</span>
                  ) : (
                    <span className="ds-block-count" data-testid="ds-block-count">{fill(pluralForm(lang, t.dataSearchRowCount, r.rows.length), { n: countLabel(r, limit) })}</span>
                  )}
                  {!r.error && r.searched_columns.length > 0 && (
                    <span className="ds-block-cols" title={r.searched_columns.join(", ")}>
                      {`${r.searched_columns.length} ${t.dataSearchInColumns}`}
                    </span>
                  )}
                </div>
                {open && r.error && <div className="ds-block-error">{r.error}</div>}
                {open && !r.error && r.rows.length > 0 && (
                  <div className="ds-grid-wrap">
                    <ResultTable className="ds-grid" testid="ds-grid" columns={r.columns} rows={r.rows} nullText={<span className="ds-null">NULL</span>} />
                  </div>
                )}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

// A counted text with its number drawn by `num` where "{n}" stands.
function around(form: string, num: React.ReactNode) {
  const at = form.indexOf("{n}");
  if (at < 0) return form;
  return (
    <>
      {form.slice(0, at)}
      {num}
      {form.slice(at + 3)}
    </>
  );
}
