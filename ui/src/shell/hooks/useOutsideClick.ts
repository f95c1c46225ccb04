import { useEffect, type RefObject } from "react";
import { useLatest } from "./useLatest";

// Calls `onOutside` when the mouse goes down outside every element of `refs`
// while `active` (an open menu or popup). A ref not attached holds nothing,
// so a press anywhere is outside it; with no refs every press is outside.
// Listens for the press, not the click, so the popup is gone before whatever
// was pressed reacts.
export function useOutsideClick(refs: ReadonlyArray<RefObject<Element | null>>, onOutside: () => void, active = true): void {
  const latest = useLatest({ refs, onOutside });
  useEffect(() => {
    if (!active) return;
    const down = (e: MouseEvent) => {
      const target = e.target as Node | null;
      const inside = latest.current.refs.some((r) => r.current !== null && target !== null && r.current.contains(target));
      if (!inside) latest.current.onOutside();
    };
    window.addEventListener("mousedown", down);
    return () => window.removeEventListener("mousedown", down);
  }, [active, latest]);
}
