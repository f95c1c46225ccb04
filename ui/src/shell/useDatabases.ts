// A connection's database list, read again whenever the screen's connection
// changes. The list of a connection the screen has left is never shown: it
// empties at the change, and a late answer for it is dropped.
// The screen keeps its own rule for which database to pick: `on.list` hears
// each fresh list, `on.error` each failure (the list is then empty).
import { useEffect, useRef, useState } from "react";
import { listDatabases } from "../api/catalog";
import type { Connection } from "../store/types";

export interface DatabaseListEvents {
  list?(names: string[]): void;
  error?(e: unknown): void;
}

export function useDatabases(conn: Connection | undefined, on: DatabaseListEvents = {}): string[] {
  const [names, setNames] = useState<string[]>([]);
  const events = useRef(on);
  events.current = on;
  const id = conn?.id;
  useEffect(() => {
    setNames([]);
    if (!conn) return;
    let live = true;
    listDatabases(conn).then(
      (list) => {
        if (!live) return;
        setNames(list);
        events.current.list?.(list);
      },
      (e) => {
        if (!live) return;
        setNames([]);
        events.current.error?.(e);
      },
    );
    return () => {
      live = false;
    };
    // Only a change of connection reads the list again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);
  return names;
}
