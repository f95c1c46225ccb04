// A toolbar row that keeps every control reachable: what does not fit in
// the row's width moves into a menu behind a "more" button at its end.
import { type ReactNode, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useLanguage, useTexts } from "../texts";
import { Icon } from "./Icon";
import { useOutsideClick } from "./hooks/useOutsideClick";
import { hiddenItems } from "./overflow";

export interface BarItem {
  key: string;
  node: ReactNode;
  // Higher stays longer; default 1.
  priority?: number;
  kind?: "sep" | "grow";
}

const MORE_WIDTH = 34;

export function OverflowBar(p: { className: string; items: BarItem[]; testid?: string }) {
  const t = useTexts();
  const lang = useLanguage();
  const bar = useRef<HTMLDivElement>(null);
  const widths = useRef(new Map<string, number>());
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const [open, setOpen] = useState(false);
  const [, redraw] = useState(0);
  const menuRef = useRef<HTMLDivElement>(null);

  // Words change width with the language: measure every item afresh.
  useLayoutEffect(() => {
    widths.current.clear();
    setHidden(new Set());
  }, [lang]);

  // eslint-disable-next-line react-hooks/exhaustive-deps -- measures after every render; it sets state only when the hidden set differs
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    for (const child of el.querySelectorAll<HTMLElement>(":scope > [data-bar-item]")) {
      widths.current.set(child.dataset.barItem!, child.getBoundingClientRect().width);
    }
    const style = getComputedStyle(el);
    const gap = parseFloat(style.columnGap) || 0;
    const available = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const list = p.items.map((it) => ({
      width: it.kind === "grow" ? 0 : (widths.current.get(it.key) ?? 0),
      priority: it.priority ?? 1,
      fixed: it.kind !== undefined,
    }));
    const out = hiddenItems(list, available, gap, MORE_WIDTH);
    const keys = new Set([...out].map((i) => p.items[i].key));
    if (keys.size !== hidden.size || [...keys].some((k) => !hidden.has(k))) setHidden(keys);
  });

  useEffect(() => {
    const el = bar.current;
    if (!el) return;
    const ro = new ResizeObserver(() => redraw((n) => n + 1));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  useOutsideClick([menuRef], () => setOpen(false), open);
  useEffect(() => {
    if (!open) return;
    const key = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [open]);

  const away = p.items.filter((it) => hidden.has(it.key));
  return (
    <div className={`${p.className} overflow-bar`} ref={bar} data-testid={p.testid}>
      {p.items
        .filter((it) => !hidden.has(it.key))
        .map((it) =>
          it.kind === "grow" ? (
            // A growing gap may hold a note that shortens before anything moves away.
            <span key={it.key} className="grow" data-bar-item={it.key}>
              {it.node}
            </span>
          ) : (
            <div key={it.key} className={it.kind === "sep" ? "bar-item bar-sep" : "bar-item"} data-bar-item={it.key}>
              {it.node}
            </div>
          ),
        )}
      {away.length > 0 && (
        <div className="bar-more" ref={menuRef}>
          <button className="btn btn-default" title={t.toolbarMore} aria-label={t.toolbarMore} data-testid="toolbar-more" onClick={() => setOpen(!open)}>
            <Icon name="menu" />
          </button>
          {open && (
            // A pressed button has done its work: the menu closes, as menus do;
            // a select or field inside keeps it open while it is used.
            <div
              className="bar-more-menu"
              data-testid="toolbar-more-menu"
              onClick={(e) => (e.target as HTMLElement).closest("button") && setOpen(false)}
            >
              {away.map((it) => (
                <div key={it.key} className="bar-more-item">
                  {it.node}
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
