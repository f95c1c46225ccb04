// A row of drop-down menus, by pointer and by keys: a press on a title opens
// its menu (moving onto another title opens that one), a press on an entry
// chooses it; F10 or Alt alone takes the bar into the keyboard, which then
// moves as menuNav.ts says. The bar is one Tab stop. Screens give it their
// menus; it owns nothing but which menu is open and where focus is in it.
import { useEffect, useRef, useState } from "react";
import { Icon } from "./Icon";
import type { IconName } from "./icons";
import { useOutsideClick } from "./hooks/useOutsideClick";
import { useStableCallback } from "./hooks/useStableCallback";
import { keyName } from "./keys";
import { topModal } from "./modalFocus";
import { type BarState, menuBarKey, type NavEntry } from "./menuNav";

export type MenuEntry =
  | { sep: true }
  | { sep?: false; label: string; icon?: IconName; shortcut?: string; action?: () => void; disabled?: boolean; reason?: string; checked?: boolean };

export interface Menu {
  title: string;
  entries: MenuEntry[];
}

const navOf = (menus: Menu[]): NavEntry[][] => menus.map((m) => m.entries.map((e) => ({ usable: !e.sep && !e.disabled && !!e.action })));

export function MenuBar(p: { menus: Menu[]; active: boolean; testid?: string }) {
  const [s, setS] = useState<BarState>({ title: 0, open: false, path: [] });
  // Whether the keys drive the bar (focus follows its state) or the pointer.
  const [byKey, setKeyed] = useState(false);
  // The same, for the window's key handler.
  const keyed = useRef(false);
  const setByKey = (on: boolean) => {
    keyed.current = on;
    setKeyed(on);
  };
  const bar = useRef<HTMLDivElement>(null);
  // Where focus was before F10 or Alt took it; it goes back there.
  const before = useRef<HTMLElement | null>(null);
  const close = () => setS((o) => ({ ...o, open: false, path: [] }));
  useOutsideClick([bar], close, s.open);
  // A menu the pointer opened closes on Escape wherever focus is.
  useEffect(() => {
    if (!s.open || byKey) return;
    const key = (e: KeyboardEvent) => e.key === "Escape" && setS((o) => ({ ...o, open: false, path: [] }));
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [s.open, byKey]);

  const leave = useStableCallback(() => {
    const back = before.current;
    before.current = null;
    setByKey(false);
    setS((o) => ({ ...o, open: false, path: [] }));
    if (back?.isConnected) back.focus();
    else (document.activeElement as HTMLElement | null)?.blur();
  });

  // F10 or Alt pressed and let go alone: the bar takes the keys, or gives them back.
  useEffect(() => {
    if (!p.active) return;
    let armed = false;
    const toggle = () => {
      if (topModal(document)) return false;
      const active = document.activeElement;
      if (keyed.current && bar.current?.contains(active)) {
        leave();
        return true;
      }
      if (!bar.current?.contains(active)) before.current = active instanceof HTMLElement && active !== document.body ? active : null;
      setByKey(true);
      setS({ title: 0, open: false, path: [] });
      bar.current?.querySelector<HTMLElement>(".menu-item")?.focus();
      return true;
    };
    const down = (e: KeyboardEvent) => {
      armed = e.key === "Alt" && !e.ctrlKey && !e.shiftKey && !e.metaKey;
      if (e.key === "F10" && !e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey && !e.defaultPrevented && toggle()) e.preventDefault();
    };
    const up = (e: KeyboardEvent) => {
      if (e.key === "Alt" && armed && toggle()) e.preventDefault();
      armed = false;
    };
    const disarm = () => (armed = false);
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    window.addEventListener("mousedown", disarm, true);
    window.addEventListener("blur", disarm);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
      window.removeEventListener("mousedown", disarm, true);
      window.removeEventListener("blur", disarm);
    };
  }, [p.active, leave]);

  // Focus follows the state while the keys drive the bar.
  useEffect(() => {
    if (!byKey || !bar.current) return;
    const title = bar.current.querySelectorAll<HTMLElement>(":scope > .menu-item")[s.title];
    const target = s.open && s.path.length > 0 ? title?.querySelectorAll<HTMLElement>(".menu-drop > .menu-entry, .menu-drop > .menu-sep")[s.path[0]] : title;
    target?.focus();
  }, [byKey, s]);

  const choose = (e: MenuEntry) => {
    if (e.sep || e.disabled || !e.action) return;
    if (byKey) leave();
    else close();
    e.action();
  };

  const onKey = (e: React.KeyboardEvent) => {
    const move = menuBarKey(navOf(p.menus), s, keyName(e));
    if (!move) return;
    if (move.kind === "pass") {
      // Tab goes on from the title as it would from any control.
      close();
      bar.current?.querySelectorAll<HTMLElement>(":scope > .menu-item")[s.title]?.focus();
      return;
    }
    e.preventDefault();
    e.stopPropagation();
    setByKey(true);
    if (move.kind === "state") setS(move.state);
    else if (move.kind === "leave") leave();
    else choose(p.menus[move.menu].entries[move.path[0]]);
  };

  return (
    <div
      className="menu-bar"
      ref={bar}
      role="menubar"
      data-testid={p.testid}
      onKeyDown={onKey}
      onBlur={(e) => {
        // Focus gone from the bar: the menu the keys opened goes with it.
        if (byKey && !bar.current?.contains(e.relatedTarget as Node | null)) {
          setByKey(false);
          close();
        }
      }}
    >
      {p.menus.map((m, i) => (
        <div
          key={i}
          role="menuitem"
          aria-label={m.title}
          aria-haspopup="menu"
          aria-expanded={s.open && s.title === i}
          tabIndex={s.title === i ? 0 : -1}
          className={`menu-item ${s.open && s.title === i ? "open" : ""}`}
          onMouseDown={(e) => {
            if (e.target !== e.currentTarget) return;
            // A desktop menu keeps the focus where the user works.
            e.preventDefault();
            setByKey(false);
            setS((o) => (o.open && o.title === i ? { ...o, open: false, path: [] } : { title: i, open: true, path: [] }));
          }}
          onMouseEnter={() => s.open && s.title !== i && setS({ title: i, open: true, path: [] })}
        >
          {m.title}
          {s.open && s.title === i && (
            <div className="menu-drop" role="menu">
              {m.entries.map((en, j) =>
                en.sep ? (
                  <div key={j} className="menu-sep" role="separator" />
                ) : (
                  <div
                    key={j}
                    role={en.checked === undefined ? "menuitem" : "menuitemcheckbox"}
                    tabIndex={-1}
                    aria-disabled={en.disabled || undefined}
                    aria-checked={en.checked === undefined ? undefined : en.checked}
                    title={en.reason}
                    className={`menu-entry ${en.disabled ? "disabled" : ""}`}
                    onMouseDown={(e) => {
                      e.preventDefault();
                      e.stopPropagation();
                      choose(en);
                    }}
                  >
                    {en.icon ? <Icon name={en.icon} size={13} /> : <span className="menu-entry-mark">{en.checked ? "✓" : ""}</span>}
                    <span className="menu-entry-label">{en.label}</span>
                    {en.shortcut && <span className="menu-shortcut">{en.shortcut}</span>}
                  </div>
                ),
              )}
            </div>
          )}
        </div>
      ))}
    </div>
  );
}
