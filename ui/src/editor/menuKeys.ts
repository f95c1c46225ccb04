// The keys of a result grid's open menu: the arrows, Home and End move over
// its entries (skipping disabled ones), Enter or Space chooses one, Escape
// or Tab put the menu away; focus then goes back where `back` puts it. A
// menu opened by key takes focus on its first usable entry.
import { type RefObject, useEffect, useLayoutEffect } from "react";
import { isTabKey } from "../shell/keys";
import { focusStep } from "../shell/menuNav";

export function useMenuKeys<M extends { byKey?: boolean }>(
  menu: M | null,
  setMenu: (m: M | null) => void,
  menuRef: RefObject<HTMLElement | null>,
  back: () => void,
): void {
  const menuOpen = menu !== null;
  useEffect(() => {
    if (!menuOpen) return;
    const key = (e: KeyboardEvent) => {
      const items = Array.from(menuRef.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? []);
      const at = items.indexOf(document.activeElement as HTMLElement);
      if (e.key === "Escape" || isTabKey(e)) {
        // Tab too: the focused entry goes with the menu and focus would fall to the page.
        setMenu(null);
        back();
      } else if (e.key === "Enter" || e.key === " ") {
        if (at < 0) return;
        if (items[at].getAttribute("aria-disabled") === "true") return e.preventDefault();
        items[at].click();
        back();
      } else {
        const usable = items.map((el) => el.getAttribute("aria-disabled") !== "true");
        const to = focusStep(usable, at, e.key, "ArrowUp", "ArrowDown", true);
        if (to === null) return;
        items[to].focus();
      }
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
    // The handler reads the refs afresh at each key; only opening and closing matter.
  }, [menuOpen]); // eslint-disable-line react-hooks/exhaustive-deps -- `back` and `setMenu` are new each render and mean the same; the handler reads the refs at each key

  useLayoutEffect(() => {
    if (!menu?.byKey) return;
    menuRef.current?.querySelector<HTMLElement>("[role=menuitem]:not([aria-disabled=true])")?.focus();
  }, [menu, menuRef]);
}
