import { useRef } from "react";

// The value of the latest render, for a handler or an effect that must read
// the newest value without running again when it changes (an effect keyed on
// an id rather than on a profile object made anew by every reload).
// Written during render, not in an effect: a handler called later in the same
// render already sees the new value.
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
