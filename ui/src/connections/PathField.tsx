// A path field with a Browse button: the text as typed, or the path a native
// dialog picked (a cancelled dialog changes nothing). A dialog that could not
// open says why under the field.
import { useState, type ReactNode } from "react";
import { serverErrorText } from "../shell/errorText";
import { noFileDialog } from "../shell/typedPath";
import { useTexts } from "../texts";

export function PathField(p: {
  label: string;
  value: string;
  placeholder: string;
  testId?: string;
  browseLabel: string;
  pick(): Promise<string | null>;
  logAs: string;
  onChange(path: string): void;
  children?: ReactNode;
}) {
  const t = useTexts();
  const [failure, setFailure] = useState<string | null>(null);
  return (
    <div>
      <label className="field-label">{p.label}</label>
      <div className="row nowrap">
        <input className="input mono grow" data-testid={p.testId} placeholder={p.placeholder} value={p.value} onChange={(e) => p.onChange(e.target.value)} />
        <button
          className="btn btn-default"
          data-testid={p.testId ? `${p.testId}-browse` : undefined}
          onClick={() => {
            setFailure(null);
            p.pick()
              .then((path) => path && p.onChange(path))
              .catch((e) => {
                console.error(p.logAs, e);
                setFailure(noFileDialog(e) ? t.fbNoFileDialog : serverErrorText(e));
              });
          }}
        >
          {p.browseLabel}
        </button>
      </div>
      {failure && (
        <div className="path-field-failure error-msg" data-testid="path-field-failure">
          {failure}
        </div>
      )}
      {p.children}
    </div>
  );
}
