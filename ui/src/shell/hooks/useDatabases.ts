// A connection's database list, read again whenever the screen's connection
// changes. The list of a connection the screen has left is never shown: it
// empties at the change, and a late answer for it is dropped.
// The screen keeps its own rule for which database to pick: `on.list` hears
// each fresh list, `on.error` each failure (the list is then empty).
// A new `attempt` reads the same connection's list again (a retry).
import { useState } from "react";
import { listDatabases } from "../../api/catalog";
import type { Connection } from "../../store/types";
import { useLatest } from "./useLatest";
import { useLiveEffect } from "./useLiveEffect";

export interface DatabaseListEvents {
  list?(names: string[]): void;
  error?(e: unknown): void;
}

export function useDatabases(conn: Connection | undefined, on: DatabaseListEvents = {}, attempt = 0): string[] {
  const [names, setNames] = useState<string[]>([]);
  const events = useLatest(on);
  // Only a change of connection reads the list again, not a reload of the profiles.
  const profile = useLatest(conn);
  const id = conn?.id;
  useLiveEffect(
    (live) => {
      setNames([]);
      const conn = profile.current;
      if (!conn) return;
      listDatabases(conn).then(
        live((list: string[]) => {
          setNames(list);
          events.current.list?.(list);
        }),
        live((e: unknown) => {
          setNames([]);
          events.current.error?.(e);
        }),
      );
    },
    [id, attempt, profile, events],
  );
  return names;
}
