// The height of a box that fills its parent, for editors that need a number.
import { useEffect, useRef, useState } from "react";

export function useBoxHeight<T extends HTMLElement>(fallback = 300) {
  const ref = useRef<T>(null);
  const [height, setHeight] = useState(fallback);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setHeight(el.clientHeight || fallback));
    ro.observe(el);
    return () => ro.disconnect();
  }, [fallback]);
  return [ref, height] as const;
}
