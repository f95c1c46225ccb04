import { useEffect, type DependencyList } from "react";

// Wraps an answer's handler so that it runs only while its effect is current.
export type Live = <A extends unknown[]>(handler: (...args: A) => void) => (...args: A) => void;

// An effect whose answers arrive later: `live(handler)` drops an answer that
// comes after the effect's inputs changed or the screen went, so a list for
// a connection, database or table the screen has left is never shown.
// exhaustive-deps checks each call's list (additionalHooks in eslint.config.js).
export function useLiveEffect(effect: (live: Live) => void | (() => void), deps: DependencyList): void {
  useEffect(() => {
    let current = true;
    const live: Live =
      (handler) =>
      (...args) => {
        if (current) handler(...args);
      };
    const cleanup = effect(live);
    return () => {
      current = false;
      cleanup?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the caller's list, checked at each call
  }, deps);
}
