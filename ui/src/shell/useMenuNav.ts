// The keys of an open pop-up menu (a tree's, a grid's), wherever focus is:
// they move as menuNav.ts says, before any other handler sees them. Each
// entry carries `data-menu-path` ("2" or "2.1" for an entry of a submenu),
// so focus can follow the path. A menu opened by key starts on its first
// usable entry; one opened by the pointer waits for the first arrow.
import { useEffect, useLayoutEffect } from "react";
import { useLatest } from "./hooks/useLatest";
import { keyName } from "./keys";
import { menuKey, type MenuPath, type NavEntry } from "./menuNav";

export interface MenuNav {
  open: boolean;
  byKey: boolean;
  root: () => HTMLElement | null;
  nav: () => NavEntry[];
  path: MenuPath;
  setPath(p: MenuPath): void;
  choose(p: MenuPath): void;
  // Escape (`back`: focus returns to where the menu was opened) or Tab.
  close(back: boolean): void;
}

export const pathKey = (p: MenuPath) => p.join(".");

export function useMenuNav(m: MenuNav): void {
  const latest = useLatest(m);
  useEffect(() => {
    if (!m.open) return;
    const key = (e: KeyboardEvent) => {
      const c = latest.current;
      const move = menuKey(c.nav(), c.path, keyName(e));
      if (!move) return;
      if (move.kind === "leave") {
        c.close(false);
        return;
      }
      e.preventDefault();
      e.stopPropagation();
      if (move.kind === "focus") c.setPath(move.path);
      else if (move.kind === "choose") c.choose(move.path);
      else c.close(true);
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [m.open, latest]);

  const { open, byKey, path, setPath } = m;
  useLayoutEffect(() => {
    if (!open) return;
    if (byKey && path.length === 0) {
      const first = latest.current.nav().findIndex((e) => e.usable);
      if (first >= 0) setPath([first]);
      return;
    }
    if (path.length > 0) latest.current.root()?.querySelector<HTMLElement>(`[data-menu-path="${pathKey(path)}"]`)?.focus();
  }, [open, byKey, path, setPath, latest]);
}
