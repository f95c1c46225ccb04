import { useEffect, useRef, useState } from "react";
import { subscribeDialogs, type DialogRequest } from "./dialogs";
import { useTexts } from "../texts";

// Shows the first queued request; the next appears once it is answered.
export function DialogHost() {
  const [queue, setQueue] = useState<DialogRequest[]>([]);
  useEffect(() => subscribeDialogs(setQueue), []);
  const first = queue[0];
  return first ? <DialogBox key={first.id} req={first} /> : null;
}

function DialogBox({ req }: { req: DialogRequest }) {
  const t = useTexts();
  const [value, setValue] = useState(req.defaultValue ?? "");
  const input = useRef<HTMLInputElement>(null);
  const okButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const cancelAnswer = req.kind === "confirm" ? false : null;
  const ok = () => req.settle(req.kind === "prompt" ? (input.current?.value ?? value) : true);
  const cancel = () => req.settle(cancelAnswer);

  useEffect(() => {
    if (req.kind === "prompt") {
      input.current?.focus();
      input.current?.select();
      // A dangerous question waits on Cancel, so a stray Enter cannot drop a database.
    } else if (req.danger && cancelButton.current) cancelButton.current.focus();
    else okButton.current?.focus();
  }, [req]);

  return (
    <div
      className="dialog-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) cancel();
      }}
    >
      <div
        className="dialog-box"
        role="dialog"
        aria-modal="true"
        data-testid="queued-dialog"
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Escape") {
            e.preventDefault();
            cancel();
          } else if (e.key === "Enter" && req.kind === "prompt") {
            e.preventDefault();
            ok();
          }
        }}
      >
        <div className="dialog-head">
          {req.danger && <span className="dialog-danger-mark">⚠</span>}
          <span className="dialog-title">{req.title}</span>
        </div>
        <div className="dialog-message">{req.message}</div>
        {req.kind === "prompt" && (
          <input ref={input} className="input" value={value} onChange={(e) => setValue(e.target.value)} />
        )}
        <div className="dialog-foot">
          {req.kind !== "alert" && (
            <button ref={cancelButton} className="btn btn-default" data-testid="dialog-cancel" onClick={cancel}>
              {t.cancel}
            </button>
          )}
          <button
            ref={okButton}
            className={`btn ${req.danger ? "btn-danger" : "btn-primary"}`}
            data-testid="dialog-ok"
            onClick={ok}
          >
            {req.okLabel ?? t.ok}
          </button>
        </div>
      </div>
    </div>
  );
}
