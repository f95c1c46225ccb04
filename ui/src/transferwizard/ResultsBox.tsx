// The transfer's outcome per object, with the index, key and zero-date summaries.
import { fill, useCounts, type Texts } from "../texts";
import type { Report } from "../api/transfer";
import { countSummary, noteText, resultsTint, zeroDateText } from "./rules";
import { num } from "./side";
import "./transferwizard.css";

export function ResultsBox({ t, tx, results }: { t: Texts; tx(k: string): string; results: Report[] }) {
  const failed = results.filter((r) => r.error);
  const count = useCounts();
  const idx = countSummary(results, "indexes");
  const fks = countSummary(results, "fks");
  const zero = results.flatMap((r) => r.zero_dates.map((z) => ({ table: r.table, z })));
  const warnings = results.flatMap((r) => r.warnings.map((w) => ({ table: r.table, w })));
  const heading = (s: NonNullable<typeof idx>, keys: [string, string, string, string]) => {
    const tone = s.state === "complete" ? "dt-ok" : s.state === "none" ? "dt-danger" : "dt-warn";
    const text = s.state === "complete" ? `✓ ${tx(keys[0])}` : s.state === "none" ? `⚠ ${tx(keys[1])}` : `⚠ ${tx(keys[2])}`;
    return (
      <div className={tone}>
        {text} — {fill(tx(keys[3]), { created: `${s.created}/${s.found}` })}
      </div>
    );
  };
  return (
    <div className="dt-box" style={{ background: resultsTint(results) }} data-testid="dt-results">
      {failed.length > 0 ? (
        <div className="dt-warn" data-testid="dt-results-line">
          ⚠ {t.finishedWithErrors} — {fill(t.dtTablesOk, { ok: results.length - failed.length, total: results.length })}
        </div>
      ) : (
        <div className="dt-ok" data-testid="dt-results-line">
          ✓ {t.dtSuccess} — {count("dtDoneTables", results.length)}, {count("dataSearchRowCount", results.reduce((s, r) => s + r.rows_transferred, 0))}
        </div>
      )}
      {failed.map((r) => (
        <div key={r.table} className="dt-danger dt-small dt-select" data-testid="dt-failed">
          <b>{r.table}:</b> {r.error}
        </div>
      ))}
      {idx && (
        <div data-testid="dt-index-summary">
          {heading(idx, ["dtIdxAllTransferred", "dtIdxNoneTransferred", "dtIdxPartial", "dtIdxResult"])}
          {idx.short.map((s) => (
            <div key={s.table}>
              <b>{s.table}:</b> {s.created}/{s.found}
            </div>
          ))}
          {idx.readFailed.map((n) => (
            <div key={n}>
              <b>{n}:</b> <span className="dt-warn">{t.dtNoteIndexReadFailed}</span>
            </div>
          ))}
        </div>
      )}
      {fks && (
        <div data-testid="dt-fk-summary">
          {heading(fks, ["dtFkAllTransferred", "dtFkNoneTransferred", "dtFkPartial", "dtFkResult"])}
          {fks.short.map((s) => (
            <div key={s.table}>
              <b>{s.table}:</b> {s.created}/{s.found}
            </div>
          ))}
        </div>
      )}
      {zero.length > 0 && (
        <div>
          <div className="dt-warn">⚠ {t.dtZeroDatesTitle}</div>
          {zero.map(({ table, z }) => (
            <div key={`${table}.${z.column}`}>
              <b>
                {table}.{z.column}:
              </b>{" "}
              {zeroDateText(z, tx, num)}
            </div>
          ))}
        </div>
      )}
      {warnings.length > 0 && (
        <div data-testid="dt-warnings">
          <div className="dt-warn">⚠ {t.dtSkipped}</div>
          {warnings.map(({ table, w }, i) => (
            <div key={i}>
              <b>{table}:</b> {noteText(w, tx)}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

