// A row of buttons of which the one for the current value shows pressed.
// Only the buttons are drawn, so each screen keeps its own row around them.
import type { ReactNode } from "react";

export function ToggleButtons<T extends string>(p: {
  value: T;
  choices: ReadonlyArray<readonly [NoInfer<T>, ReactNode]>;
  onPick(v: NoInfer<T>): void;
  // A test id per button: a prefix the value is appended to, or one per value.
  testid?: string | ((v: T) => string | undefined);
}) {
  const idOf = (v: T) => (typeof p.testid === "function" ? p.testid(v) : p.testid ? `${p.testid}-${v}` : undefined);
  return (
    <>
      {p.choices.map(([v, label]) => (
        <button key={v} className={`btn ${p.value === v ? "btn-primary" : "btn-default"}`} data-testid={idOf(v)} onClick={() => p.onPick(v)}>
          {label}
        </button>
      ))}
    </>
  );
}
