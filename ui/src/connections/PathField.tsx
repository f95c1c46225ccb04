// A path field with a Browse button: the text as typed, or the path a native
// dialog picked (a cancelled dialog changes nothing).
import type { ReactNode } from "react";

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
  return (
    <div>
      <label className="field-label">{p.label}</label>
      <div className="row nowrap">
        <input className="input mono grow" data-testid={p.testId} placeholder={p.placeholder} value={p.value} onChange={(e) => p.onChange(e.target.value)} />
        <button
          className="btn btn-default"
          onClick={() =>
            p
              .pick()
              .then((path) => path && p.onChange(path))
              .catch((e) => console.error(p.logAs, e))
          }
        >
          {p.browseLabel}
        </button>
      </div>
      {p.children}
    </div>
  );
}
