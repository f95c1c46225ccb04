// The privilege manager: users by privileges for one scope (server,
// database, PostgreSQL schema, table), edited locally and saved as one
// batch of GRANT and REVOKE statements, which the SQL Preview sub-tab shows
// before they run. A failed save keeps every edit.
import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  applyPrivilegeChanges, getScopePrivileges, listPrivilegeObjects, listPrivilegeTypes, listUsers, previewPrivilegeSql,
  type PrivilegeObjects, type UserRecord,
} from "../api/admin";
import { listTables } from "../api/catalog";
import { confirmDialog } from "../shell/dialogs";
import { serverErrorText } from "../shell/errorText";
import { useLatest } from "../shell/hooks/useLatest";
import { useDatabases } from "../shell/hooks/useDatabases";
import { useAppStore } from "../store/appStore";
import { fill, useTexts } from "../texts";
import { currentLanguage } from "../texts/format";
import { plural } from "../texts/plural";
import {
  cellChanged, computeChanges, gridName, gridRows, GLOBAL, privilegeEngine, privilegeLabel, privMapOf, scopeKey, scopeKind, scopeLabel, splitUserKey,
  pickUserIn, supportsAccounts, toggleCell, toggleColumn, toggleRow, userKey, userLabel, type PrivMap, type Scope, type ScopeKind, type ScopeMaps,
} from "./rules";
import "./privileges.css";
import { Icon } from "../shell/Icon";
import "./privileges.css";

type Objects = "loading" | PrivilegeObjects[] | string[];

export function PrivilegeManager({ connectionId, user }: { connectionId: string; user?: string }) {
  const t = useTexts();
  const conn = useAppStore((s) => s.connections.find((c) => c.id === connectionId));
  const dbType = conn?.db_type ?? "";
  const engine = privilegeEngine(dbType);
  const pg = dbType === "postgres";
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [objects, setObjects] = useState<Record<string, Objects>>({});
  const [scope, setScope] = useState<Scope>(GLOBAL);
  const [users, setUsers] = useState<UserRecord[]>([]);
  const [types, setTypes] = useState<Partial<Record<ScopeKind, string[]>>>({});
  const [loaded, setLoaded] = useState<ScopeMaps>({});
  const [edited, setEdited] = useState<ScopeMaps>({});
  const [added, setAdded] = useState<Record<string, string[]>>({});
  const [showAll, setShowAll] = useState(false);
  const [selectedRow, setSelectedRow] = useState<string | null>(null);
  const [picked, setPicked] = useState("");
  const [sub, setSub] = useState<"general" | "sql">("general");
  const [preview, setPreview] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);

  const sk = scopeKey(scope);
  const kind = scopeKind(scope);
  const global = kind === "global";
  const list = types[kind] ?? [];
  const changes = useMemo(() => computeChanges(loaded, edited), [loaded, edited]);

  // Read again for another connection, not on a reload of the profiles.
  const databases = useDatabases(supportsAccounts(dbType) ? conn : undefined, { error: (e) => setError(serverErrorText(e)) });
  const profile = useLatest(conn);
  useEffect(() => {
    const conn = profile.current;
    if (!conn || !supportsAccounts(dbType)) return;
    listUsers(conn).then(setUsers, (e) => setError(serverErrorText(e)));
    for (const level of ["global", "database", "schema", "table"] as const)
      listPrivilegeTypes(level, engine).then((names) => setTypes((m) => ({ ...m, [level]: names })), () => undefined);
  }, [connectionId, dbType, engine, profile]);

  const loadScope = useCallback(
    async (s: Scope) => {
      const conn = profile.current;
      if (!conn) return;
      setLoading(true);
      try {
        const map = privMapOf(await getScopePrivileges(conn, s.database, s.schema, s.table));
        const key = scopeKey(s);
        setLoaded((m) => ({ ...m, [key]: map }));
        setEdited((m) => ({ ...m, [key]: map }));
      } catch (e) {
        setError(serverErrorText(e));
      } finally {
        setLoading(false);
      }
    },
    [profile],
  );

  // The scope's key says when it changed; the scope itself is read through a ref.
  const scopeNow = useLatest(scope);
  useEffect(() => {
    if (profile.current && supportsAccounts(dbType) && !(sk in loaded)) void loadScope(scopeNow.current);
  }, [sk, loaded, dbType, profile, scopeNow, loadScope]);

  useEffect(() => {
    if (sub !== "sql") return;
    if (changes.length === 0) return setPreview([]);
    previewPrivilegeSql(changes, engine).then(setPreview, (e) => setError(serverErrorText(e)));
  }, [sub, changes, engine]);

  const rows = gridRows(users, loaded[sk], edited[sk], added[sk] ?? [], showAll, global);
  const known = new Set(users.map((u) => userKey(u.user, u.host)));
  const notShown = users.filter((u) => !rows.includes(userKey(u.user, u.host)));
  const notShownKeys = notShown.map((u) => userKey(u.user, u.host));
  const scopeReady = loaded[sk] !== undefined || global;
  // The user a user-list row asked for is picked in every scope shown, once
  // per scope: a row the user then chooses stays chosen.
  const pickedFor = useRef("");
  useEffect(() => {
    const once = `${user}\u0001${sk}\u0001${users.length}`;
    if (!user || !scopeReady || users.length === 0 || pickedFor.current === once) return;
    pickedFor.current = once;
    const at = pickUserIn(user, rows, notShownKeys);
    if (at.row !== null) setSelectedRow(at.row);
    setPicked(at.picked);
  }, [user, sk, users, scopeReady, rows, notShownKeys]);

  if (!conn || !supportsAccounts(dbType)) return <div className="pm-unsupported">{t.userMgmtMySQL}</div>;

  const choose = (s: Scope) => {
    setScope(s);
    setSelectedRow(null);
    setSuccess(null);
  };

  const toggleDb = async (db: string) => {
    const open = new Set(expanded);
    if (open.has(db)) open.delete(db);
    else open.add(db);
    setExpanded(open);
    if (!open.has(db) || objects[db]) return;
    setObjects((o) => ({ ...o, [db]: "loading" }));
    try {
      const found: Objects = pg ? await listPrivilegeObjects(conn, db) : await listTables(conn, db);
      setObjects((o) => ({ ...o, [db]: found }));
    } catch (e) {
      setObjects((o) => ({ ...o, [db]: [] }));
      setError(serverErrorText(e));
    }
  };

  const toggleKey = (key: string) =>
    setExpanded((s) => {
      const n = new Set(s);
      if (n.has(key)) n.delete(key);
      else n.add(key);
      return n;
    });

  const editScope = (fn: (m: PrivMap) => PrivMap) => {
    setEdited((m) => ({ ...m, [sk]: fn(m[sk] ?? {}) }));
    setSuccess(null);
  };

  const save = async () => {
    setSaving(true);
    try {
      const n = await applyPrivilegeChanges(conn, changes);
      const affected = [...new Set(changes.map((c) => scopeKey(c)))];
      setLoaded({});
      setEdited({});
      setAdded({});
      // The current scope is loaded again by the effect once the maps are empty.
      for (const key of affected) {
        if (key === sk) continue;
        const [d, s, tb] = key.split("\0");
        await loadScope({ database: d || null, schema: s || null, table: tb || null });
      }
      if (pg && affected.includes(scopeKey(GLOBAL))) listUsers(conn).then(setUsers, () => undefined);
      setSuccess(plural(currentLanguage(), t.privMgrSaved, n));
    } catch (e) {
      setError(serverErrorText(e));
    } finally {
      setSaving(false);
    }
  };

  const refresh = async () => {
    if (changes.length > 0 && !(await confirmDialog({ title: t.dlgDiscardChanges, message: t.privMgrDiscard, danger: true }))) return;
    setLoaded({});
    setEdited({});
    setAdded({});
  };

  const hereCount = changes.filter((c) => scopeKey(c) === sk).length;
  const indent = (level: number) => ({ paddingLeft: 8 + 14 * level });
  const treeRow = (key: string, s: Scope, level: number, label: ReactNode, caret: null | { open: boolean; toggle(): void }) => (
    <div
      key={key}
      className={`pm-node${scopeKey(s) === sk ? " current" : ""}`}
      style={indent(level)}
      data-testid="pm-node"
      onClick={() => choose(s)}
      onDoubleClick={() => caret?.toggle()}
    >
      <span
        className="pm-caret"
        onClick={(e) => {
          e.stopPropagation();
          caret?.toggle();
        }}
      >
        {caret ? (caret.open ? "▾" : "▸") : ""}
      </span>
      {label}
    </div>
  );

  const tree = (
    <div className="pm-tree">
      {treeRow("root", GLOBAL, 0, <><Icon name="database" /> {conn.name}</>, null)}
      {databases.map((db) => {
        const open = expanded.has(db);
        const objs = objects[db];
        return (
          <div key={db}>
            {treeRow(`db-${db}`, { database: db, schema: null, table: null }, 1, db, { open, toggle: () => void toggleDb(db) })}
            {open && objs === "loading" && <div style={indent(2)}>⟳</div>}
            {open &&
              Array.isArray(objs) &&
              (pg
                ? (objs as PrivilegeObjects[]).map((o) => {
                    const key = `${db}\0${o.schema}`;
                    const sOpen = expanded.has(key);
                    return (
                      <div key={key}>
                        {treeRow(`s-${key}`, { database: db, schema: o.schema, table: null }, 2, o.schema, o.tables.length ? { open: sOpen, toggle: () => toggleKey(key) } : null)}
                        {sOpen && o.tables.map((tb) => treeRow(`t-${key}-${tb}`, { database: db, schema: o.schema, table: tb }, 3, tb, null))}
                      </div>
                    );
                  })
                : (objs as string[]).map((tb) => treeRow(`t-${db}-${tb}`, { database: db, schema: null, table: tb }, 2, tb, null)))}
          </div>
        );
      })}
    </div>
  );

  return (
    <div className="pm" data-testid="privilege-manager">
      <div className="pm-toolbar">
        <button className="btn btn-primary" data-testid="pm-save" disabled={saving || changes.length === 0} onClick={() => void save()}>
          <Icon name="save" /> {t.save} ({changes.length})
        </button>
        <select className="input pm-pick" data-testid="pm-pick" value={picked} disabled={global || showAll || notShown.length === 0} onChange={(e) => setPicked(e.target.value)}>
          <option value="">— {t.privMgrPickUser} —</option>
          {notShown.map((u) => (
            <option key={userKey(u.user, u.host)} value={userKey(u.user, u.host)}>
              {userLabel(dbType, u.user, u.host)}
            </option>
          ))}
        </select>
        <button
          className="btn btn-default"
          data-testid="pm-add"
          disabled={!picked}
          onClick={() => {
            setAdded((a) => ({ ...a, [sk]: [...(a[sk] ?? []), picked] }));
            setSelectedRow(picked);
            setPicked("");
          }}
        >
          {t.privMgrAddPrivilege}
        </button>
        <button className="btn btn-default" disabled={selectedRow === null} onClick={() => selectedRow && editScope((m) => ({ ...m, [selectedRow]: [] }))}>
          {t.privMgrDeletePrivilege}
        </button>
        <button className="btn btn-default" disabled={loading} onClick={() => void refresh()}>
          {t.refresh}
        </button>
        <label className="pm-check">
          <input type="checkbox" checked={showAll} disabled={global} onChange={(e) => setShowAll(e.target.checked)} /> {t.privMgrShowAll}
        </label>
        {(loading || saving) && <span className="pm-muted">⟳ {t.workingNote}</span>}
        {success && (
          <span className="pm-ok" data-testid="pm-success">
            ✓ {success}
          </span>
        )}
      </div>
      {error && (
        <div className="pm-error" data-testid="pm-error">
          <pre>{error}</pre>
          <button className="btn btn-default" onClick={() => setError(null)}>
            ✕
          </button>
        </div>
      )}
      <div className="pm-tabs">
        <button className={`pm-tab${sub === "general" ? " active" : ""}`} onClick={() => setSub("general")}>
          {t.privMgrGeneral}
        </button>
        <button className={`pm-tab${sub === "sql" ? " active" : ""}`} data-testid="pm-tab-sql" onClick={() => setSub("sql")}>
          {t.privMgrSqlPreview}
        </button>
      </div>
      {sub === "sql" ? (
        <pre className="pm-preview" data-testid="pm-preview">
          {preview.length ? preview.join("\n") : `-- ${t.privMgrNoChanges}`}
        </pre>
      ) : (
        <div className="pm-body">
          {tree}
          <div className="pm-grid-wrap">
            {rows.length === 0 && !loading ? (
              <div className="pm-muted pm-empty">{t.privMgrNoUsers}</div>
            ) : (
              <table className="pm-grid" data-testid="pm-grid">
                <thead>
                  <tr>
                    <th className="pm-name">{t.nameColumn}</th>
                    {list.map((p) => (
                      <th key={p} title={t.privMgrToggleColumn} onClick={() => editScope((m) => toggleColumn(m, rows, p, list))}>
                        <span translate="no">{privilegeLabel(p, pg && global)}</span>
                      </th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {rows.map((k) => {
                    const { user, host } = splitUserKey(k);
                    const have = edited[sk]?.[k] ?? loaded[sk]?.[k] ?? [];
                    return (
                      <tr key={k} className={selectedRow === k ? "selected" : ""} data-testid="pm-row" data-user={user} onClick={() => setSelectedRow(k)}>
                        <td className="pm-name" title={t.privMgrToggleRow} onDoubleClick={() => editScope((m) => toggleRow(m, k, list))}>
                          {selectedRow === k ? "▶ " : ""}
                          {pg && user === "PUBLIC" && host === "" && !known.has(k) ? <i>PUBLIC</i> : gridName(dbType, user, host)}
                        </td>
                        {list.map((p) => (
                          <td key={p} className={cellChanged(loaded[sk], edited[sk], k, p) ? "changed" : ""}>
                            <input type="checkbox" data-testid={`pm-cell-${p}`} checked={have.includes(p)} onChange={() => editScope((m) => toggleCell({ [k]: have, ...m }, k, p, list))} />
                          </td>
                        ))}
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            )}
          </div>
        </div>
      )}
      <div className="pm-footer">
        <span>
          {rows.length} {t.privMgrUsers}
        </span>
        <span data-testid="pm-scope">{scopeLabel(scope, conn.name, dbType, t.privMgrRoleAttributes)}</span>
        {changes.length > 0 && (
          <span className="pm-warn">
            {fill(t.sqlPendingCount, { n: changes.length })}
            {hereCount > 0 ? ` (${hereCount} ${t.privMgrHere})` : ""}
          </span>
        )}
      </div>
    </div>
  );
}
