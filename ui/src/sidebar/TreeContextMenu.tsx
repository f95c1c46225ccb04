// The tree's context menu: placed inside the window (scrolling when taller
// than it), entries that act on the press, and submenus drawn beside their
// entry outside the menu's box, so a menu that scrolls never clips them. The
// keys move through it as menuNav.ts says; a menu opened by key starts on
// its first entry.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useOutsideClick } from "../shell/hooks/useOutsideClick";
import type { MenuPath, NavEntry } from "../shell/menuNav";
import { pathKey, useMenuNav } from "../shell/useMenuNav";
import { fill } from "../texts";
import type { MenuEntry } from "./menuRules";

const WIDTH = 230;
const MARGIN = 8;
// A submenu overlaps its entry a little, so the pointer passes straight into it.
const OVERLAP = 4;
// A submenu the pointer left stays this long, so a slanting move reaches it.
const LINGER_MS = 250;

const usable = (e: MenuEntry) => (e.kind === "entry" && !e.disabled) || (e.kind === "submenu" && (e.entries ?? []).some(usable));
export const treeMenuNav = (list: MenuEntry[]): NavEntry[] =>
  list.map((e) => (e.kind === "submenu" ? { usable: usable(e), sub: treeMenuNav(e.entries ?? []) } : { usable: usable(e) }));

export function TreeContextMenu(p: {
  x: number;
  y: number;
  byKey: boolean;
  entries: MenuEntry[];
  count: number;
  tx(k: string): string;
  onPick(e: MenuEntry): void;
  // Escape (`back`: focus returns to the row), Tab, or a press outside.
  onClose(back: boolean): void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useOutsideClick([ref], () => p.onClose(false));
  const [pos, setPos] = useState({ left: Math.min(p.x, window.innerWidth - WIDTH - MARGIN), top: p.y, maxHeight: undefined as number | undefined });
  useLayoutEffect(() => {
    const h = ref.current?.offsetHeight ?? 0;
    const A = window.innerHeight - 2 * MARGIN;
    const eff = Math.min(h, A);
    let top = p.y;
    if (p.y + eff > window.innerHeight - MARGIN) top = p.y - eff >= MARGIN ? p.y - eff : Math.max(MARGIN, window.innerHeight - eff - MARGIN);
    setPos((o) => ({ ...o, top, maxHeight: h > A ? A : undefined }));
  }, [p.x, p.y]);

  const [path, setPath] = useState<MenuPath>([]);
  // The submenu the pointer is over, kept a moment after it leaves.
  const [hovered, setHovered] = useState<number | null>(null);
  const linger = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (linger.current && clearTimeout(linger.current)), []);
  const hover = (i: number | null) => {
    if (linger.current) clearTimeout(linger.current);
    linger.current = null;
    if (i !== null) setHovered(i);
    else linger.current = setTimeout(() => setHovered(null), LINGER_MS);
  };
  const openSub = path.length > 1 ? path[0] : hovered;

  const entryAt = (at: MenuPath): MenuEntry | undefined => {
    const top = p.entries[at[0]];
    return at.length > 1 ? top?.entries?.[at[1]] : top;
  };
  useMenuNav({
    open: true,
    byKey: p.byKey,
    root: () => ref.current,
    nav: () => treeMenuNav(p.entries),
    path,
    setPath,
    choose: (at) => {
      const e = entryAt(at);
      if (e) p.onPick(e);
    },
    close: p.onClose,
  });

  const label = (e: MenuEntry) => {
    const text = e.label ?? p.tx(e.key ?? "");
    const filled = fill(text, { n: p.count });
    return `${e.prefix ?? ""}${filled}${e.suffix ?? ""}${e.suffixKey ? `${p.tx(e.suffixKey)})` : ""}`;
  };
  const item = (e: MenuEntry, at: MenuPath) => (
    <div
      key={pathKey(at)}
      role="menuitem"
      tabIndex={-1}
      data-menu-path={pathKey(at)}
      aria-disabled={e.disabled || undefined}
      className={["menu-entry", e.disabled ? "disabled" : "", e.danger ? "danger" : ""].join(" ")}
      title={e.tooltip ? p.tx(e.tooltip) : undefined}
      data-action={e.action}
      onMouseEnter={() => at.length === 1 && hover(null)}
      onMouseDown={(ev) => {
        // The press must not move the focus: a confirmation the entry
        // opens has just taken it, so Escape and Enter reach it.
        ev.preventDefault();
        ev.stopPropagation();
        p.onPick(e);
      }}
    >
      <span className="menu-entry-label">{label(e)}</span>
    </div>
  );
  return (
    <div ref={ref} className="tree-menu context-menu" role="menu" data-testid="tree-menu" style={{ left: pos.left, top: pos.top, maxHeight: pos.maxHeight }}>
      {p.entries.map((e, i) => {
        if (e.kind === "separator") return <div key={i} className="menu-sep" role="separator" />;
        if (e.kind === "header")
          return (
            <div key={i} className="tree-menu-header">
              {label(e)}
            </div>
          );
        if (e.kind === "submenu")
          return (
            <div
              key={i}
              role="menuitem"
              aria-haspopup="menu"
              aria-expanded={openSub === i}
              tabIndex={-1}
              data-menu-path={String(i)}
              className="menu-entry tree-submenu"
              onMouseEnter={() => hover(i)}
              onMouseLeave={() => hover(null)}
            >
              <span className="menu-entry-label">{label(e)}</span> ▶
              <SubmenuList open={openSub === i}>{(e.entries ?? []).map((s, j) => (s.kind === "separator" ? <div key={j} className="menu-sep" /> : item(s, [i, j])))}</SubmenuList>
            </div>
          );
        return item(e, [i]);
      })}
    </div>
  );
}

// A submenu's list, fixed beside its entry (to the right, or to the left
// where the window ends) and kept inside the window's height. Drawn only
// while open; its entries are in the page all the same.
function SubmenuList(p: { open: boolean; children: React.ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const list = ref.current;
    const entry = list?.parentElement;
    if (!p.open || !list || !entry) return;
    const r = entry.getBoundingClientRect();
    const w = list.offsetWidth;
    const h = list.offsetHeight;
    const left = r.right - OVERLAP + w <= window.innerWidth - MARGIN ? r.right - OVERLAP : Math.max(MARGIN, r.left + OVERLAP - w);
    list.style.left = `${left}px`;
    list.style.top = `${Math.max(MARGIN, Math.min(r.top, window.innerHeight - h - MARGIN))}px`;
  });
  return (
    <div ref={ref} className={p.open ? "tree-menu tree-submenu-list open" : "tree-menu tree-submenu-list"} role="menu">
      {p.children}
    </div>
  );
}
