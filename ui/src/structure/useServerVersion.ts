// The cached server version text of a profile; undefined while it is asked.
import { useEffect, useState } from "react";
import type { Connection } from "../store/types";
import { connectionVersionKey, fetchServerVersion } from "./columnTypes";

export function useServerVersion(conn: Connection | undefined): string | undefined {
  const [version, setVersion] = useState<string | undefined>(undefined);
  const key = conn ? connectionVersionKey(conn) : "";
  useEffect(() => {
    setVersion(undefined);
    if (!conn) return;
    let live = true;
    void fetchServerVersion(conn).then((v) => live && setVersion(v));
    return () => {
      live = false;
    };
    // Asked again only when the profile's key changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return version;
}
