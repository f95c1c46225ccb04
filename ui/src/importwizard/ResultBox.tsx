// The import's outcome: rows written and skipped, and every error.
import { type ImportResult } from "../api/importer";
import { type Texts } from "../texts";

export function ResultBox({ t, result }: { t: Texts; result: ImportResult }) {
  const failed = result.errors.length > 0;
  return (
    <div className={`imp-result ${failed ? "failed" : "ok"}`} data-testid="imp-result">
      <div>
        {failed ? "⚠" : "✓"} {failed ? t.impDoneErrors : t.impDoneOk}
      </div>
      <div data-testid="imp-result-counts">
        {t.impInserted} <b>{result.inserted}</b> {t.impRowsWord}
        {result.skipped > 0 ? `, ${t.impSkipped} ${result.skipped}` : ""}
      </div>
      {failed && (
        <>
          <div>
            {t.impErrorsCount} ({result.errors.length}):
          </div>
          <div className="imp-errors" data-testid="imp-result-errors">
            {result.errors.map((e, i) => (
              <div key={i}>{e}</div>
            ))}
          </div>
        </>
      )}
    </div>
  );
}

