// The dialog that names a new database and, where the engine has them, its
// character set (and collation, in the MySQL family).
import { useEffect, useState } from "react";
import { getServerCharsets } from "../api/catalog";
import type { Connection } from "../store/types";
import { useTx } from "../texts";
import { useEscapeClose } from "./treeDialogs";

export function CreateDatabaseDialog(p: { conn: Connection; onClose(): void; onCreate(args: { name: string; charset?: string; collation?: string }): void }) {
  const tx = useTx();
  const dbType = String(p.conn.db_type);
  const mysql = dbType === "mysql" || dbType === "mariadb";
  const withSets = mysql || dbType === "postgres";
  const [name, setName] = useState("");
  const [sets, setSets] = useState<{ charset: string; description?: string; default_collation?: string; collations?: string[] }[]>([]);
  const [charset, setCharset] = useState("");
  const [collation, setCollation] = useState("");
  const [loading, setLoading] = useState(withSets);
  useEffect(() => {
    if (!withSets) return;
    getServerCharsets(p.conn)
      .then(([, list]) => {
        setSets(list);
        const pick = list.find((s) => s.charset === (mysql ? "utf8mb4" : "UTF8")) ?? list[0];
        if (pick) {
          setCharset(pick.charset);
          setCollation(pick.default_collation ?? "");
        }
      })
      .catch(() => undefined)
      .finally(() => setLoading(false));
  }, [p.conn, withSets, mysql]);
  const create = () => {
    if (!name.trim()) return;
    p.onCreate({
      name: name.trim(),
      ...(withSets && charset ? { charset } : {}),
      ...(mysql && collation ? { collation } : {}),
    });
  };
  const chosen = sets.find((s) => s.charset === charset);
  useEscapeClose(true, p.onClose);
  return (
    <div className="modal-backdrop create-db-backdrop" onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div className="modal-box create-db" role="dialog" aria-label={tx("ctxCreateDb")} data-testid="create-db-dialog">
        <div className="modal-head">{tx("ctxCreateDb")}</div>
        <div className="modal-body">
          <label className="field-label" htmlFor="create-db-name">{tx("ctxDbName").replace(/:\s*$/, "")}</label>
          <input
            id="create-db-name"
            className="input"
            autoFocus
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && create()}
          />
          {withSets && (
            <>
              <label className="field-label" htmlFor="create-db-charset">{loading ? "…" : tx(dbType === "postgres" ? "dbPropEncoding" : "ctxDbCharset")}</label>
              <select
                id="create-db-charset"
                className="input"
                disabled={loading || sets.length === 0}
                value={charset}
                onChange={(e) => {
                  setCharset(e.target.value);
                  setCollation(sets.find((s) => s.charset === e.target.value)?.default_collation ?? "");
                }}
              >
                {sets.map((s) => (
                  <option key={s.charset} value={s.charset}>
                    {s.description ? `${s.charset} — ${s.description}` : s.charset}
                  </option>
                ))}
              </select>
            </>
          )}
          {mysql && (
            <select className="input" aria-label={tx("dbPropCollation")} value={collation} disabled={!chosen} onChange={(e) => setCollation(e.target.value)}>
              {(chosen?.collations ?? []).map((c) => (
                <option key={c} value={c}>
                  {c}
                </option>
              ))}
            </select>
          )}
        </div>
        <div className="modal-foot">
          <button className="btn btn-default" onClick={p.onClose}>
            {tx("cancel")}
          </button>
          <button className="btn btn-primary" disabled={!name.trim()} onClick={create}>
            {tx("create")}
          </button>
        </div>
      </div>
    </div>
  );
}
