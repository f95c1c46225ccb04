// The import's outcome: rows written and skipped, every error, and the rows
// an import stopped at its error cap never tried, and what the server said of
// where the rows stay.
import { type ImportResult } from "../api/importer";
import { fill, type Texts } from "../texts";
import { formatNumber } from "../texts/format";
import { resultErrorText } from "./state";
import "./importwizard.css";

export function ResultBox({ t, result, cancelled = false }: { t: Texts; result: ImportResult; cancelled?: boolean }) {
  const notTried = result.not_tried ?? 0;
  const failed = result.errors.length > 0 || notTried > 0;
  return (
    <div className={`imp-result ${failed ? "failed" : "ok"}`} data-testid="imp-result">
      <div>
        {failed ? "⚠" : "✓"} {cancelled ? t.impCancelled : failed ? t.impDoneErrors : t.impDoneOk}
      </div>
      <div data-testid="imp-result-counts">
        {t.impInserted} <b>{formatNumber(result.inserted)}</b> {t.rowsWord}
        {result.skipped > 0 ? `, ${t.impSkipped} ${formatNumber(result.skipped)}` : ""}
      </div>
      {(result.warnings ?? []).map((w, i) => (
        <div key={i} className="imp-warning" data-testid="imp-result-warning">
          ⚠ {w}
        </div>
      ))}
      {failed && (
        <>
          <div>
            {t.errorsLabel} ({formatNumber(result.errors.length)}):
          </div>
          <div className="imp-errors" data-testid="imp-result-errors">
            {result.errors.map((e, i) => (
              <div key={i}>{resultErrorText(t, e)}</div>
            ))}
          </div>
          {notTried > 0 && (
            <div data-testid="imp-result-not-tried">
              {fill(t.impNotTried, { n: formatNumber(result.errors.length), rest: formatNumber(notTried) })}
            </div>
          )}
        </>
      )}
    </div>
  );
}

