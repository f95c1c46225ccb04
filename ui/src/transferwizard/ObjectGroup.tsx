// A group of objects to transfer (tables, views, routines) with its ticks.
import { useEffect, useRef, useState } from "react";
import "./transferwizard.css";

export function ObjectGroup(p: { title: string; mark: string; items: string[]; selected: Set<string>; set(s: Set<string>): void; testid: string }) {
  const [open, setOpen] = useState(true);
  const box = useRef<HTMLInputElement>(null);
  const count = p.items.filter((i) => p.selected.has(i)).length;
  useEffect(() => {
    if (box.current) box.current.indeterminate = count > 0 && count < p.items.length;
  });
  if (p.items.length === 0) return null;
  const toggle = (name: string, on: boolean) => {
    const next = new Set(p.selected);
    if (on) next.add(name);
    else next.delete(name);
    p.set(next);
  };
  return (
    <div className="dt-group" data-testid={p.testid}>
      <div className="dt-group-head" onClick={() => setOpen(!open)}>
        {/* A button, so the group opens by keyboard too; the row's click is the mouse's. */}
        <button
          type="button"
          className="dt-group-toggle"
          aria-expanded={open}
          aria-label={p.title}
          onClick={(e) => {
            e.stopPropagation();
            setOpen(!open);
          }}
        >
          {open ? "▼" : "▶"}
        </button>
        <input
          ref={box}
          type="checkbox"
          data-testid={`${p.testid}-all`}
          checked={count === p.items.length}
          onClick={(e) => e.stopPropagation()}
          onChange={() => {
            const next = new Set(p.selected);
            for (const i of p.items) if (count === p.items.length) next.delete(i);
            else next.add(i);
            p.set(next);
          }}
        />
        <span>
          {p.title} ({count}/{p.items.length})
        </span>
      </div>
      {open && (
        <div className="dt-group-items">
          {p.items.map((i) => (
            <label key={i} className={`dt-item ${p.selected.has(i) ? "selected" : ""}`}>
              <input type="checkbox" data-testid="dt-item" data-name={i} checked={p.selected.has(i)} onChange={(e) => toggle(i, e.target.checked)} /> {p.mark} {i}
            </label>
          ))}
        </div>
      )}
    </div>
  );
}

