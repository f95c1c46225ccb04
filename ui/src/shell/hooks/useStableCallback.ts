import { useCallback } from "react";
import { useLatest } from "./useLatest";

// One function for the life of the component that always calls the `fn` of
// the latest render: safe to hand to a listener or an effect's list without
// registering it again at every render.
export function useStableCallback<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const latest = useLatest(fn);
  return useCallback((...args: A) => latest.current(...args), [latest]);
}
