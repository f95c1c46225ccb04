// The data transfer tab: four steps that choose source and target, pick the
// objects, show the back-end's plan with the collation choices, and run the
// copy with per-object progress and the reports. The back-end does the work;
// this screen only collects choices and shows what it answers.
import { useEffect, useRef } from "react";
import { tabStops } from "../shell/modalFocus";
import type { Tab } from "../store/types";
import { useTexts, useTx } from "../texts";
import "./transferwizard.css";
import { SideColumn } from "./SideColumn";
import { ObjectsStep } from "./ObjectsStep";
import { PlanStep } from "./PlanStep";
import { RunStep } from "./RunStep";
import { OptionsDialog } from "./OptionsDialog";
import { sidesReady } from "./state";
import type { WizardOptions } from "./rules";
import { useTransferWizard } from "./useTransferWizard";
import "./transferwizard.css";

export function TransferWizard({ tab }: { tab: Tab }) {
  const t = useTexts();
  const tx = useTx();
  const { s, dispatch, srcConn, dstConn, picked, sameEnds, loadObjects, start } = useTransferWizard(tab, t);
  const { step, src, dst, options } = s;
  const setOption = (change: Partial<WizardOptions>) => dispatch({ type: "option", change });
  // A step's buttons go with it: focus that fell with them goes on to the
  // new step's first control (once its objects are read), so the keys carry
  // on where the work is.
  const body = useRef<HTMLDivElement>(null);
  const shownStep = useRef(step);
  useEffect(() => {
    const moved = shownStep.current !== step;
    shownStep.current = step;
    const active = document.activeElement;
    const fell = !active || active === document.body || !active.isConnected;
    if (!(moved && fell) && !(active === body.current && !s.objectsLoading)) return;
    const first = body.current ? tabStops(body.current)[0] : undefined;
    (first ?? body.current)?.focus();
  }, [step, s.objectsLoading]);

  return (
    <div className="dt-wizard" data-testid="transfer-wizard">
      <div className="dt-strip" data-testid="dt-strip">
        <span>{srcConn?.name || "—"}</span> <span>{src.database || "—"}</span> <span className="dt-tone-success">●</span> → <span className="dt-tone-accent">●</span> <span>{dstConn?.name || "—"}</span> <span>{dst.database || "—"}</span>
      </div>
      <div className="dt-body" ref={body} tabIndex={-1}>
        {step === 1 && (
          <div className="dt-sides">
            <SideColumn t={t} title={t.dtSource} side={src} onChange={(change) => dispatch({ type: "sideEdited", side: "src", change })} conn={srcConn} target={false} options={options} testid="dt-src" />
            <button className="btn btn-default dt-swap" data-testid="dt-swap" title={t.dtSwapTip} onClick={() => dispatch({ type: "swap" })}>
              ⇄
            </button>
            <SideColumn t={t} title={t.dtTarget} side={dst} onChange={(change) => dispatch({ type: "sideEdited", side: "dst", change })} conn={dstConn} target options={options} testid="dt-dst" />
          </div>
        )}
        {step === 2 && <ObjectsStep t={t} s={s} dispatch={dispatch} />}
        {step === 3 && <PlanStep t={t} tx={tx} s={s} dispatch={dispatch} picked={picked} tabId={tab.id} srcEngine={srcConn?.db_type} dstEngine={dstConn?.db_type} />}
        {step === 4 && <RunStep t={t} tx={tx} s={s} dispatch={dispatch} picked={picked} />}
      </div>
      <div className="dt-foot">
        <button className="btn btn-default" disabled>
          {t.dtSaveProfile}
        </button>
        <button className="btn btn-default" disabled>
          {t.dtLoadProfile}
        </button>
        <button className="btn btn-default" data-testid="dt-options" disabled={step === 4} onClick={() => dispatch({ type: "optionsOpen", open: true })}>
          {t.dtOptions}
        </button>
        {(step === 3 || step === 4) && (
          <>
            <label>
              <input type="checkbox" checked={options.continueOnError} disabled={step === 4} onChange={(e) => setOption({ continueOnError: e.target.checked })} /> {t.dtContinueOnError}
            </label>
            <label>
              <input
                type="checkbox"
                data-testid="dt-drop-targets"
                checked={options.dropTargetObjectsBeforeCreate}
                disabled={step === 4}
                onChange={(e) => setOption({ dropTargetObjectsBeforeCreate: e.target.checked })}
              />{" "}
              {t.dtDropTargets}
            </label>
          </>
        )}
        <span className="dt-grow" />
        {step >= 2 && (
          <button className="btn btn-default" data-testid="dt-back" disabled={step === 4 && s.transferring} onClick={() => dispatch({ type: "back" })}>
            {t.back}
          </button>
        )}
        {step === 1 && (
          <button className="btn btn-primary" data-testid="dt-next" disabled={!sidesReady(s)} onClick={() => void loadObjects()}>
            {t.next}
          </button>
        )}
        {step === 2 && (
          <button className="btn btn-primary" data-testid="dt-next" disabled={!picked.any || s.objectsLoading} onClick={() => dispatch({ type: "next" })}>
            {t.next}
          </button>
        )}
        {step === 3 && sameEnds && (
          <span className="dt-danger" data-testid="dt-same-database">
            {t.dtSameDatabase}
          </span>
        )}
        {step === 3 && (
          <button className="btn btn-primary" data-testid="dt-start" disabled={s.transferring || sameEnds} onClick={() => void start()}>
            {t.dtStart}
          </button>
        )}
      </div>
      {s.optionsOpen && (
        <OptionsDialog
          t={t}
          options={options}
          tunnel={(dstConn?.http_tunnel as { enabled?: boolean } | undefined)?.enabled === true}
          onClose={() => dispatch({ type: "optionsOpen", open: false })}
          onApply={(o) => setOption(o)}
        />
      )}
    </div>
  );
}
