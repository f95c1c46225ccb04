// The import wizard: a modal of three steps that reads a file (delimited
// text, JSON and XML here, XLSX through the back-end), shows a preview, and
// writes the rows with one `import_rows` run, into a new table it designs from
// the file or into an existing one.
import { useCallback } from "react";
import { useLatest } from "../shell/hooks/useLatest";
import { confirmDialog } from "../shell/dialogs";
import { useEscapeClose } from "../shell/useEscapeClose";
import { fill, useTexts } from "../texts";
import "./importwizard.css";
import { Icon } from "../shell/Icon";
import { canImport, hasContent, hasSetup } from "./state";
import { SourceStep } from "./SourceStep";
import { PreviewStep } from "./PreviewStep";
import { TargetStep } from "./TargetStep";
import { ResultBox } from "./ResultBox";
import { useImportWizard } from "./useImportWizard";
import "./importwizard.css";

export interface ImportWizardProps {
  connectionId: string;
  database: string;
  initialTable?: string;
  initialMode?: "new" | "existing";
  onClose(): void;
}

export function ImportWizard(props: ImportWizardProps) {
  const t = useTexts();
  const { s, dispatch, conn, engine, databases, typeList, pickFile, runPreview, runImport, cancelRun } = useImportWizard(props, t);
  const { step, result, database } = s;
  // Escape and a click beside the box are easily made by mistake: with a
  // setup to lose they ask first, the button that keeps the work focused.
  // The close buttons close at once, unless an import runs: that always asks.
  const { onClose } = props;
  const setup = hasSetup(s);
  const importing = s.importing;
  const cancel = useLatest(cancelRun);
  const askStop = useCallback(() => {
    void confirmDialog({ title: t.impTitle, message: t.impStopAsk, okLabel: t.impStopAndClose, danger: true }).then((yes) => {
      if (!yes) return;
      void cancel.current();
      onClose();
    });
  }, [onClose, t, cancel]);
  const askClose = useCallback(() => {
    if (importing) return askStop();
    if (!setup) return onClose();
    void confirmDialog({ title: t.impTitle, message: t.impCloseAsk, okLabel: t.close, danger: true }).then((yes) => yes && onClose());
  }, [importing, setup, onClose, askStop, t]);
  const closeNow = importing ? askStop : onClose;
  useEscapeClose(true, askClose);

  const wide = step === 3 && s.targetMode === "new" && !result;
  const previewTitle = !conn ? t.impPickConnTitle : !database ? t.impPickDbTitle : undefined;

  return (
    <div className="modal-backdrop imp-veil" onMouseDown={(e) => e.target === e.currentTarget && askClose()}>
      <div className="modal-box imp-box" role="dialog" aria-modal="true" aria-label={t.impTitle} style={{ width: wide ? "min(1080px, 95vw)" : 740 }} data-testid="import-wizard">
        <div className="modal-head">
          <div>
            <div className="imp-title"><Icon name="download" /> {t.impTitle}</div>
            <div className="imp-where">
              <span className="imp-accent">{conn?.name || t.impNoConn}</span> / <span className={database ? "" : "imp-error"}>{database || t.impNoDb}</span> —{" "}
              {fill(t.impStepOf, { n: step })}
            </div>
          </div>
          <div className="imp-steps">
            {[1, 2, 3].map((n) => (
              <span key={n} className={`imp-step ${n === step ? "current" : n < step ? "done" : ""}`}>
                {n}
              </span>
            ))}
          </div>
          <button className="modal-x" aria-label={t.close} onClick={closeNow}>
            ✕
          </button>
        </div>
        <div className="modal-body imp-body">
          {step === 1 && <SourceStep t={t} s={s} dispatch={dispatch} databases={databases} pickFile={pickFile} />}
          {step === 2 && <PreviewStep t={t} loading={s.loading} error={s.previewError} preview={s.preview} />}
          {step === 3 && result && <ResultBox t={t} result={result} cancelled={s.cancelled} />}
          {step === 3 && !result && <TargetStep t={t} s={s} dispatch={dispatch} connName={conn?.name} engine={engine} typeList={typeList} />}
        </div>
        <div className="modal-foot imp-foot">
          {step > 1 && !result && (
            <button className="btn btn-default" data-testid="imp-back" onClick={() => dispatch({ type: "back" })}>
              ← {t.back}
            </button>
          )}
          <span className="imp-grow" />
          {step === 1 && (
            <button className="btn btn-primary" data-testid="imp-preview" disabled={!hasContent(s) || !conn || !database} title={previewTitle} onClick={() => void runPreview()}>
              {t.preview} →
            </button>
          )}
          {step === 2 && (
            <button className="btn btn-primary" data-testid="imp-next" disabled={!s.preview || s.loading} onClick={() => dispatch({ type: "next" })}>
              {t.impMappingBtn} →
            </button>
          )}
          {step === 3 && !result && (
            <button className="btn btn-primary" data-testid="imp-import" disabled={!canImport(s, !!conn)} onClick={() => void runImport()}>
              {s.importing ? t.impImporting : <><Icon name="download" /> {t.importBtn}</>}
            </button>
          )}
          {importing && (
            <button className="btn btn-default" data-testid="imp-cancel" disabled={s.cancelling} onClick={() => void cancelRun()}>
              {s.cancelling ? t.impCancelling : t.impCancelBtn}
            </button>
          )}
          <button className="btn btn-default" data-testid="imp-close" onClick={closeNow}>
            {t.close}
          </button>
        </div>
      </div>
    </div>
  );
}

