// The transfer's options dialog.
import { useState } from "react";
import { type Texts } from "../texts";
import { batchSizeOf, type WizardOptions } from "./rules";
import "./transferwizard.css";

export function OptionsDialog(p: { t: Texts; options: WizardOptions; tunnel: boolean; onClose(): void; onApply(o: WizardOptions): void }) {
  const { t } = p;
  const [o, setO] = useState(p.options);
  const [batch, setBatch] = useState(String(p.options.batchSize));
  const box = (key: keyof WizardOptions, label: string, disabled = false, indent = false, shown?: boolean, title?: string) => (
    <label className={`dt-opt ${indent ? "indent" : ""} ${disabled ? "disabled" : ""}`} title={title}>
      <input type="checkbox" data-testid={`dt-opt-${key}`} checked={shown ?? (o[key] as boolean)} disabled={disabled} onChange={(e) => setO((x) => ({ ...x, [key]: e.target.checked }))} /> {label}
    </label>
  );
  return (
    <div className="modal-backdrop dt-veil" onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div className="modal-box dt-options" data-testid="dt-options-dialog">
        <div className="modal-head">
          <span>{t.dtOptionsTitle}</span>
        </div>
        <div className="modal-body">
          <div className="dt-option-cols">
            <div>
              <div className="dt-heading" style={{ color: "#2563eb" }}>
                {t.dtTableOptions}
              </div>
              {box("createTable", t.dtCreateTables)}
              {box("includeIndexes", t.dtIncludeIndexes, !o.createTable, true)}
              {box("includeDefaults", t.dtIncludeDefaults, !o.createTable, true)}
              {box("includeForeignKeys", t.dtIncludeFk, !o.createTable, true)}
              {box("includeEngine", t.dtIncludeEngine, !o.createTable, true)}
              {box("includeCharset", t.dtIncludeCharset, !o.createTable, true)}
              {box("includeAutoIncrement", t.dtIncludeAutoInc, !o.createTable, true)}
              {box("includeTriggers", t.dtIncludeTriggers, !o.createTable, true)}
            </div>
            <div>
              <div className="dt-heading">{t.dtRecordOptions}</div>
              {box("createRecords", t.dtCreateRecords)}
              {box("useTransaction", t.dtUseTransaction, !o.createRecords || p.tunnel, true, p.tunnel ? false : undefined, p.tunnel ? t.tunnelNotAvailable : undefined)}
              {box("useExtendedInsert", t.dtExtendedInsert, !o.createRecords, true)}
              <div className="dt-heading">{t.dtOtherOptions}</div>
              {box("continueOnError", t.dtContinueOnError)}
              {box("createTargetDbIfNotExists", t.dtCreateTargetDb)}
              {box("dropTargetObjectsBeforeCreate", t.dtDropTargets)}
              {box("adjustDefiner", t.dtAdjustDefiner)}
              <label>
                {t.dtBatchSize} <input className="input" type="number" min={1} max={5000} data-testid="dt-opt-batch" value={batch} onChange={(e) => setBatch(e.target.value)} />
              </label>
            </div>
          </div>
        </div>
        <div className="modal-foot">
          <button
            className="btn btn-primary"
            data-testid="dt-options-ok"
            onClick={() => {
              p.onApply({ ...o, batchSize: batchSizeOf(batch) });
              p.onClose();
            }}
          >
            {t.ok}
          </button>
          <button className="btn btn-default" onClick={p.onClose}>
            {t.cancel}
          </button>
        </div>
      </div>
    </div>
  );
}

