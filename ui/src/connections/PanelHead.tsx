// The head of the SSL, SSH and HTTP tabs: what the feature does, and the
// switch that turns it on for this profile.
export function PanelHead(p: { title: string; desc: string; testId: string; checked: boolean; label: string; onToggle(on: boolean): void }) {
  return (
    <>
      <div className="explain-box">
        <span className="accent">{p.title}</span> — {p.desc}
      </div>
      <label className="check">
        <input type="checkbox" data-testid={p.testId} checked={p.checked} onChange={(e) => p.onToggle(e.target.checked)} /> {p.label}
      </label>
    </>
  );
}
