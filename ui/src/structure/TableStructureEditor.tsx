// The table structure editor: the column grid with change tracking and a
// batch apply, indexes, foreign keys, triggers, the CREATE TABLE text and,
// on the MySQL family, table options and partitions. Every change is shown
// as the SQL it runs before it runs; the reload afterwards shows the real
// state, and edits that did not reach the server stay in the grid.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getForeignKeys, listTables, type ForeignKeyInfo } from "../api/catalog";
import { executeQuery } from "../api/query";
import { getTableDdl } from "../api/schema";
import { listColumnRecords, listIndexes, runAlterCommand, type IndexRecord } from "../api/structure";
import { confirmDialog } from "../shell/dialogs";
import { serverErrorText } from "../shell/errorText";
import { useLatest } from "../shell/hooks/useLatest";
import { useAppStore } from "../store/appStore";
import { isMysqlFamily } from "../sql/quote";
import { fill, useTexts } from "../texts";
import { formatTime } from "../texts/format";
import { TriggerEditor } from "../triggers/TriggerEditor";
import { ColumnsPane } from "./ColumnsPane";
import { ForeignKeysPane, IndexesPane, OptionsPane, SqlPane } from "./StructurePanes";
import {
  EMPTY_OPTIONS, hasPendingChanges, keepFailedEdits, optionsFromStatus, partitionClauseOf, planColumnSave, planPreview, rowsFromColumns, tableStatusSql,
  type ColumnRecord, type EditRow, type TableOptions,
} from "./rules";
import { useServerVersion } from "./useServerVersion";
import "./structure.css";
import "./structure.css";

type Sub = "columns" | "indexes" | "foreign-keys" | "triggers" | "sql" | "options";

export function TableStructureEditor({ connectionId, database, table }: { connectionId: string; database: string; table: string }) {
  const t = useTexts();
  const conn = useAppStore((s) => s.connections.find((c) => c.id === connectionId));
  const dbType = (conn?.db_type ?? "mysql").toLowerCase();
  const mysql = isMysqlFamily(dbType);
  const version = useServerVersion(conn);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState<ColumnRecord[]>([]);
  const [rows, setRows] = useState<EditRow[]>([]);
  const [indexes, setIndexes] = useState<IndexRecord[]>([]);
  const [fks, setFks] = useState<ForeignKeyInfo[]>([]);
  const [tables, setTables] = useState<string[]>([]);
  const [errors, setErrors] = useState<string[]>([]);
  // When the last apply succeeded; its note is written at draw time, in the language shown.
  const [success, setSuccess] = useState<number | null>(null);
  const [ddl, setDdl] = useState("");
  const [editedDdl, setEditedDdl] = useState("");
  const [partition, setPartition] = useState("");
  const [options, setOptions] = useState<TableOptions>(EMPTY_OPTIONS);
  const [editedOptions, setEditedOptions] = useState<TableOptions>(EMPTY_OPTIONS);
  const [sub, setSub] = useState<Sub>("columns");
  const [saving, setSaving] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const readDdl = useCallback(async () => {
    if (!conn) return;
    const text = await getTableDdl(conn, database, table).catch(() => "");
    if (!live.current) return;
    setDdl(text);
    setEditedDdl(text);
    setPartition(partitionClauseOf(text));
  }, [conn, database, table]);

  const readStatus = useCallback(async () => {
    if (!conn || !isMysqlFamily(conn.db_type)) return;
    try {
      const r = await executeQuery(conn, database, tableStatusSql(table));
      const o = optionsFromStatus(r.columns, r.rows[0]);
      if (o && live.current) {
        setOptions(o);
        setEditedOptions(o);
      }
    } catch {
      // The options form stays empty; the SQL tab still shows the table.
    }
  }, [conn, database, table]);

  // Answers the loaded columns, or null when the table could not be read.
  const load = useCallback(
    async (quiet = false): Promise<ColumnRecord[] | null> => {
      if (!conn) return null;
      if (!quiet) setLoading(true);
      try {
        const [cols, idx, fk, tbls] = await Promise.all([
          listColumnRecords(conn, database, table),
          listIndexes(conn, database, table),
          getForeignKeys(conn, database).catch(() => [] as ForeignKeyInfo[]),
          listTables(conn, database).catch(() => [] as string[]),
        ]);
        if (!live.current) return null;
        setLoaded(cols);
        setRows(rowsFromColumns(cols));
        setIndexes(idx);
        setFks(fk.filter((f) => f.table_name === table));
        setTables(tbls);
        setLoadError(null);
        void readDdl();
        void readStatus();
        return cols;
      } catch (e) {
        if (live.current) setLoadError(serverErrorText(e));
        return null;
      } finally {
        if (live.current) setLoading(false);
      }
    },
    [conn, database, table, readDdl, readStatus],
  );

  // Read again for another table; `load` is made anew on a reload of the profiles, so it is read through a ref.
  const loadNow = useLatest(load);
  useEffect(() => void loadNow.current(), [connectionId, database, table, loadNow]);

  const pending = hasPendingChanges(rows);

  const save = async () => {
    if (!conn || saving) return;
    const plan = planColumnSave(rows, loaded, dbType, t.tsErrNewColNoName);
    if (!(await confirmDialog({ title: t.tsSaveChanges, message: planPreview(plan, dbType, database, table), okLabel: t.tsApply }))) return;
    setSaving(true);
    const lines: string[] = [];
    const failed = new Set<string>();
    let keyFailed = false;
    for (const item of plan.items) {
      if (typeof item === "string") {
        lines.push(item);
        for (const r of rows) if (r._isNew && !r._dropped && r.name.trim() === "") failed.add(r._id);
        continue;
      }
      try {
        await runAlterCommand(item.command, conn, database, table, item.args);
      } catch (e) {
        lines.push(`${item.lead}: ${serverErrorText(e)}`);
        if (item.rowId) failed.add(item.rowId);
        else keyFailed = true;
      }
    }
    if (!live.current) return;
    setErrors(lines);
    setSuccess(lines.length === 0 ? Date.now() : null);
    const before = rows;
    const cols = await load(true);
    if (cols && lines.length > 0 && live.current) setRows(keepFailedEdits(before, failed, keyFailed, cols));
    if (live.current) setSaving(false);
  };

  const discard = () => {
    setRows(rowsFromColumns(loaded));
    setErrors([]);
    setSuccess(null);
  };

  const subs: Array<[Sub, string]> = useMemo(
    () => [
      ["columns", `${t.columns} (${loaded.length})`],
      ["indexes", `${t.tsTabIndexes} (${indexes.length})`],
      ["foreign-keys", `FK (${fks.length})`],
      ["triggers", t.trgTriggers],
      ["sql", "SQL"],
      ["options", t.tsTabOptions],
    ],
    [t, loaded.length, indexes.length, fks.length],
  );

  if (!conn) return null;
  if (loading && loaded.length === 0 && !loadError) return <div className="ts-loading">{t.tsLoadingStructure}</div>;
  if (loadError) return <div className="ts-loading ts-bad" data-testid="ts-load-error">{fill(t.statusError, { error: loadError })}</div>;

  return (
    <div className="ts-editor" data-testid="table-structure">
      <div className="ts-header">
        <span className="ts-table">{table}</span>
        <span className="ts-db">{database}</span>
      </div>
      <div className="ts-tabs">
        {subs.map(([k, label]) => (
          <button key={k} className={`ts-tab${sub === k ? " active" : ""}`} data-testid={`ts-tab-${k}`} onClick={() => setSub(k)}>
            {label}
          </button>
        ))}
      </div>
      {errors.length > 0 && (
        <div className="ts-errors" data-testid="ts-errors">
          {errors.map((e, i) => (
            <div key={i} className="ts-bad">
              {e}
            </div>
          ))}
          <button className="btn btn-default" onClick={() => setErrors([])}>
            ✕ {t.close}
          </button>
        </div>
      )}
      {success !== null && (
        <div className="ts-success" data-testid="ts-success">
          ✓ {fill(t.tsChangesApplied, { time: formatTime(success) })}
          <button className="btn btn-default" onClick={() => setSuccess(null)}>
            ✕
          </button>
        </div>
      )}
      <div className="ts-content">
        {sub === "columns" && (
          <ColumnsPane
            dbType={dbType}
            version={version}
            rows={rows}
            setRows={setRows}
            pending={pending}
            saving={saving}
            onSave={() => void save()}
            onDiscard={discard}
            loadedCount={loaded.length}
          />
        )}
        {sub === "indexes" && <IndexesPane conn={conn} database={database} table={table} indexes={indexes} reload={() => void load(true)} />}
        {sub === "foreign-keys" && <ForeignKeysPane conn={conn} database={database} table={table} fks={fks} columns={loaded} tables={tables} reload={() => void load(true)} />}
        {sub === "triggers" && <TriggerEditor connectionId={connectionId} database={database} table={table} />}
        {sub === "sql" && <SqlPane conn={conn} database={database} loaded={ddl} edited={editedDdl} setEdited={setEditedDdl} reload={() => void load(true)} />}
        {sub === "options" &&
          (mysql ? (
            <OptionsPane
              conn={conn}
              database={database}
              table={table}
              loaded={options}
              edited={editedOptions}
              setEdited={setEditedOptions}
              partition={partition}
              onApplied={(o) => {
                setOptions(o);
                void readStatus();
                void readDdl();
              }}
              onPartitioned={() => void readDdl()}
            />
          ) : (
            <div className="ts-hint">{t.tsOptionsMysqlOnly}</div>
          ))}
      </div>
    </div>
  );
}
