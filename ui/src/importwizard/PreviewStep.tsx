// Step 2 of the import wizard: the first rows as the file will be read.
import { fill, type Texts } from "../texts";
import { formatNumber } from "../texts/format";
import { type Preview } from "../api/importer";
import "./importwizard.css";

export function PreviewStep({ t, loading, error, preview }: { t: Texts; loading: boolean; error: string; preview: Preview | null }) {
  if (loading) return <div className="imp-line">{t.impAnalyzing}</div>;
  if (error)
    return (
      <div className="imp-error-box" data-testid="imp-preview-error">
        {error}
      </div>
    );
  if (!preview) return null;
  return (
    <div data-testid="imp-preview-step">
      <div className="imp-line" data-testid="imp-found">
        {t.impFound} <b>{preview.headers.length}</b> {t.columnsWord}, ~<b>{formatNumber(preview.total_rows)}</b> {t.rowsWord} {fill(t.impShowingFirst, { n: formatNumber(preview.rows.length) })}
      </div>
      <div className="imp-table-wrap" style={{ maxHeight: 340 }}>
        <table className="imp-table" data-testid="imp-preview-table">
          <thead>
            <tr>
              <th>#</th>
              {preview.headers.map((h, i) => (
                <th key={i}>{h}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {preview.rows.map((r, i) => (
              <tr key={i}>
                <td className="imp-muted">{i + 1}</td>
                {preview.headers.map((_, j) => (
                  <td key={j}>{r[j] === null || r[j] === undefined ? <i className="imp-muted">NULL</i> : r[j]}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}

