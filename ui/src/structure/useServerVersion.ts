// The cached server version text of a profile; undefined while it is asked.
import { useState } from "react";
import { useLatest } from "../shell/hooks/useLatest";
import { useLiveEffect } from "../shell/hooks/useLiveEffect";
import type { Connection } from "../store/types";
import { connectionVersionKey, fetchServerVersion } from "./columnTypes";

export function useServerVersion(conn: Connection | undefined): string | undefined {
  const [version, setVersion] = useState<string | undefined>(undefined);
  const key = conn ? connectionVersionKey(conn) : "";
  // Asked again only when the profile's key changes; the profile is read through a ref.
  const profile = useLatest(conn);
  useLiveEffect(
    (live) => {
      setVersion(undefined);
      const conn = profile.current;
      if (!conn) return;
      void fetchServerVersion(conn).then(live((v: string) => setVersion(v)));
    },
    [key, profile],
  );
  return version;
}
