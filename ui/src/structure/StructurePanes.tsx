// The indexes, foreign keys, SQL and options sub-tabs of the structure
// editor. Each shows the statement it will run under its form and keeps the
// form as typed when the server refuses it.
import { useState } from "react";
import { listColumns, type ForeignKeyInfo } from "../api/catalog";
import { executeQuery } from "../api/query";
import { createIndex, dropIndex, type IndexRecord } from "../api/structure";
import { confirmDialog } from "../shell/dialogs";
import { serverErrorText } from "../shell/errorText";
import type { Connection } from "../store/types";
import { isMysqlFamily, quoteName } from "../sql/quote";
import { fill, useTexts } from "../texts";
import { currentLanguage } from "../texts/format";
import { plural } from "../texts/plural";
import { FK_ACTIONS, fkCreateSql, fkDropSql, indexSql, optionsDiffer, optionsSql, partitionSql, splitColumnList, type ColumnRecord, type TableOptions } from "./rules";
import { Icon } from "../shell/Icon";
import "./structure.css";

function Band({ text, bad, onClose, testId }: { text: string | null; bad: boolean; onClose(): void; testId: string }) {
  if (text === null) return null;
  return (
    <div className={`ts-band ${bad ? "bad" : "ok"}`} data-testid={testId}>
      <span>{text}</span>
      <button className="btn btn-default" onClick={onClose}>
        ✕
      </button>
    </div>
  );
}

const Sql = ({ text }: { text: string }) => (
  <pre className="ts-sql-preview" data-testid="ts-sql-preview">
    {text}
  </pre>
);

export function IndexesPane({ conn, database, table, indexes, reload }: { conn: Connection; database: string; table: string; indexes: IndexRecord[]; reload(): void }) {
  const t = useTexts();
  const [form, setForm] = useState(false);
  const [name, setName] = useState("");
  const [cols, setCols] = useState("");
  const [unique, setUnique] = useState(false);
  const [busy, setBusy] = useState(false);
  const [formError, setFormError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const columns = splitColumnList(cols);
  const ready = name.trim() !== "" && columns.length > 0;

  const create = async () => {
    if (!ready) return;
    setBusy(true);
    try {
      await createIndex(conn, database, table, name.trim(), columns, unique);
      setForm(false);
      setName("");
      setCols("");
      setUnique(false);
      setFormError(null);
      reload();
    } catch (e) {
      setFormError(serverErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  const drop = async (ix: string) => {
    const e = conn.db_type.toLowerCase();
    const sql = isMysqlFamily(e) ? `DROP INDEX ${quoteName(e, ix)} ON ${quoteName(e, database)}.${quoteName(e, table)}` : `DROP INDEX ${quoteName(e, ix)}`;
    if (!(await confirmDialog({ title: t.dlgDropIndex, message: `${fill(t.dlgDropIndexConfirm, { name: ix })}\n\n${sql}`, danger: true }))) return;
    setBusy(true);
    try {
      await dropIndex(conn, database, table, ix);
      setError(null);
      reload();
    } catch (err) {
      setError(serverErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="ts-pane" data-testid="ts-indexes">
      <div className="ts-toolbar">
        <button className="btn btn-default" data-testid="ts-add-index" onClick={() => setForm(!form)}>
          + {t.tsAddIndex}
        </button>
      </div>
      {form && (
        <div className="ts-form">
          <input className="input" data-testid="ts-index-name" placeholder="idx_name" value={name} onChange={(e) => setName(e.target.value)} />
          <input className="input" data-testid="ts-index-columns" placeholder="col1, col2" value={cols} onChange={(e) => setCols(e.target.value)} />
          <label className="ts-check">
            <input type="checkbox" checked={unique} onChange={(e) => setUnique(e.target.checked)} /> UNIQUE
          </label>
          <button className="btn btn-primary" data-testid="ts-index-create" disabled={!ready || busy} onClick={() => void create()}>
            ✓ {t.create}
          </button>
          <button className="btn btn-default" onClick={() => setForm(false)}>
            ✕
          </button>
          {ready && <Sql text={indexSql(conn.db_type, database, table, name.trim(), columns, unique)} />}
          {formError !== null && <div className="ts-bad ts-form-error">{formError}</div>}
        </div>
      )}
      <Band text={error} bad onClose={() => setError(null)} testId="ts-index-error" />
      <table className="ts-list">
        <tbody>
          {indexes.map((ix) => (
            <tr key={ix.name} data-testid="ts-index-row">
              <td>{ix.name === "PRIMARY" ? <span className="ts-key">
                  <Icon name="key" /> PRIMARY
                </span> : ix.name}</td>
              <td className="ts-mono">{ix.columns.join(", ")}</td>
              <td>{ix.unique ? t.tsYes : t.tsNo}</td>
              <td className="ts-muted">{ix.index_type}</td>
              <td>
                {ix.name !== "PRIMARY" && (
                  <button className="ts-mini" title={t.delete} aria-label={t.delete} disabled={busy} onClick={() => void drop(ix.name)}>
                    <Icon name="delete" />
                  </button>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="ts-footer">
        {plural(currentLanguage(), t.tsIndexesCount, indexes.length)}
      </div>
    </div>
  );
}

export function ForeignKeysPane(props: { conn: Connection; database: string; table: string; fks: ForeignKeyInfo[]; columns: ColumnRecord[]; tables: string[]; reload(): void }) {
  const { conn, database, table } = props;
  const t = useTexts();
  const [form, setForm] = useState(false);
  const [column, setColumn] = useState("");
  const [refTable, setRefTable] = useState("");
  const [refColumns, setRefColumns] = useState<string[]>([]);
  const [refColumn, setRefColumn] = useState("");
  const [onDelete, setOnDelete] = useState<string>("RESTRICT");
  const [busy, setBusy] = useState(false);
  const [formError, setFormError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const ready = column !== "" && refTable !== "" && refColumn !== "";

  const pickTable = async (name: string) => {
    setRefTable(name);
    setRefColumn("");
    setRefColumns([]);
    if (!name) return;
    const cols = await listColumns(conn, database, name).catch(() => []);
    setRefColumns(cols.map((c) => c.name));
  };

  const run = async (sql: string) => executeQuery(conn, database, sql);

  const create = async () => {
    if (!ready) return;
    setBusy(true);
    try {
      await run(fkCreateSql(table, column, refTable, refColumn, onDelete));
      setForm(false);
      setColumn("");
      setRefTable("");
      setRefColumn("");
      setRefColumns([]);
      setOnDelete("RESTRICT");
      setFormError(null);
      props.reload();
    } catch (e) {
      setFormError(serverErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  const drop = async (constraint: string) => {
    const sql = fkDropSql(table, constraint);
    if (!(await confirmDialog({ title: t.dlgDropFk, message: `${fill(t.dlgDropFkConfirm, { name: constraint })}\n\n${sql}`, danger: true }))) return;
    setBusy(true);
    try {
      await run(sql);
      setError(null);
      props.reload();
    } catch (e) {
      setError(serverErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  const pick = (testId: string, value: string, options: string[], onPick: (v: string) => void) => (
    <select className="input" data-testid={testId} value={value} onChange={(e) => onPick(e.target.value)}>
      <option value="">{t.selectDash}</option>
      {options.map((o) => (
        <option key={o} value={o}>
          {o}
        </option>
      ))}
    </select>
  );

  return (
    <div className="ts-pane" data-testid="ts-fks">
      <div className="ts-toolbar">
        <button className="btn btn-default" data-testid="ts-add-fk" onClick={() => setForm(!form)}>
          + {t.tsAddFk}
        </button>
      </div>
      {form && (
        <div className="ts-form">
          {pick("ts-fk-column", column, props.columns.map((c) => c.name), setColumn)}
          {pick("ts-fk-table", refTable, props.tables.filter((x) => x !== table), (v) => void pickTable(v))}
          {pick("ts-fk-refcolumn", refColumn, refColumns, setRefColumn)}
          <select className="input" data-testid="ts-fk-ondelete" value={onDelete} onChange={(e) => setOnDelete(e.target.value)}>
            {FK_ACTIONS.map((a) => (
              <option key={a}>{a}</option>
            ))}
          </select>
          <button className="btn btn-primary" data-testid="ts-fk-create" disabled={!ready || busy} onClick={() => void create()}>
            ✓ {t.tsCreateFk}
          </button>
          {ready && <Sql text={fkCreateSql(table, column, refTable, refColumn, onDelete)} />}
          {formError !== null && <div className="ts-bad ts-form-error" data-testid="ts-fk-error">{formError}</div>}
        </div>
      )}
      <Band text={error} bad onClose={() => setError(null)} testId="ts-fk-drop-error" />
      <table className="ts-list">
        <thead>
          <tr>
            <th>{t.tsConstraint}</th>
            <th>{t.tsColName}</th>
            <th>→</th>
            <th />
            <th />
            <th />
          </tr>
        </thead>
        <tbody>
          {props.fks.map((f) => (
            <tr key={`${f.constraint_name}-${f.column_name}`} data-testid="ts-fk-row">
              <td>{f.constraint_name}</td>
              <td className="ts-mono">{f.column_name}</td>
              <td>{f.referenced_table}</td>
              <td className="ts-mono">{f.referenced_column}</td>
              <td className="ts-muted">{f.table_name}</td>
              <td>
                <button className="ts-mini" title={t.delete} aria-label={t.delete} disabled={busy} onClick={() => void drop(f.constraint_name)}>
                  <Icon name="delete" />
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export function SqlPane({ conn, database, loaded, edited, setEdited, reload }: { conn: Connection; database: string; loaded: string; edited: string; setEdited(v: string): void; reload(): void }) {
  const t = useTexts();
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState<{ ok: boolean; text: string } | null>(null);
  const apply = async () => {
    setRunning(true);
    try {
      await executeQuery(conn, database, edited.trim());
      setStatus({ ok: true, text: `✓ ${t.tsSqlApplied}` });
      reload();
    } catch (e) {
      setStatus({ ok: false, text: `✗ ${serverErrorText(e)}` });
    } finally {
      setRunning(false);
    }
  };
  return (
    <div className="ts-pane ts-sql" data-testid="ts-sql">
      <div className="ts-toolbar">
        <button className="btn btn-default" onClick={() => setEdited(loaded)}>
          ↺ {t.tsReset}
        </button>
        <button className="btn btn-default" onClick={() => void navigator.clipboard?.writeText(edited).catch(() => undefined)}>
          <Icon name="copy" /> {t.copy}
        </button>
        <button className="btn btn-primary" data-testid="ts-sql-apply" disabled={running || edited === loaded} onClick={() => void apply()}>
          ▶ {t.tsApplySql}
        </button>
        <span className="ts-muted">{edited !== loaded ? t.tsSqlModified : `${loaded.split("\n").length} ${t.tsLines}`}</span>
      </div>
      {status && (
        <div className={`ts-band ${status.ok ? "ok" : "bad"}`} data-testid="ts-sql-status">
          {status.text}
        </div>
      )}
      <textarea className="ts-sql-text" data-testid="ts-sql-text" spellCheck={false} placeholder={t.tsLoadingCreateSql} value={edited} onChange={(e) => setEdited(e.target.value)} />
      <div className="ts-footer">{t.tsSqlStatus}</div>
    </div>
  );
}

const CHOICES: Partial<Record<keyof TableOptions, string[]>> = {
  engine: ["InnoDB", "MyISAM", "MEMORY", "ARCHIVE", "CSV", "BLACKHOLE", "NDB", "MERGE", "FEDERATED"],
  charset: "utf8mb4 utf8 latin1 ascii binary ucs2 utf16 utf32 armscii8 big5 cp1250 cp1251 cp1256 cp1257 cp850 cp852 cp866 cp932 dec8 eucjpms euckr gb18030 gb2312 gbk geostd8 greek hebrew hp8 keybcs2 koi8r koi8u latin2 latin5 latin7 macce macroman sjis swe7 tis620 ujis".split(" "),
  row_format: ["DEFAULT", "DYNAMIC", "FIXED", "COMPRESSED", "REDUNDANT", "COMPACT"],
  compression: ["ZLIB", "LZ4", "NONE"],
  encryption: ["Y", "N"],
  storage: ["DISK", "MEMORY", "DEFAULT"],
};

export function OptionsPane(props: {
  conn: Connection;
  database: string;
  table: string;
  loaded: TableOptions;
  edited: TableOptions;
  setEdited(o: TableOptions): void;
  partition: string;
  onApplied(o: TableOptions): void;
  onPartitioned(): void;
}) {
  const { conn, database, table, edited } = props;
  const t = useTexts();
  const [band, setBand] = useState<{ ok: boolean; text: string } | null>(null);
  const [dialog, setDialog] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const fields: Array<[string, keyof TableOptions, string]> = [
    ["Storage Engine", "engine", ""],
    ["Character Set", "charset", ""],
    ["Collation", "collation", t.tsHintCollation],
    ["Auto Increment", "auto_increment", t.tsHintAutoInc],
    ["Row Format", "row_format", ""],
    ["Compression", "compression", "InnoDB page compression"],
    ["Encryption", "encryption", "InnoDB tablespace encryption"],
    ["Tablespace", "tablespace", "InnoDB tablespace name"],
    ["Storage", "storage", "NDB storage type"],
  ];
  const set = (k: keyof TableOptions, v: string) => props.setEdited({ ...edited, [k]: v });
  const statement = optionsSql(table, edited);

  const apply = async () => {
    setBusy(true);
    try {
      await executeQuery(conn, database, statement);
      setBand({ ok: true, text: t.tsOptsApplied });
      props.onApplied(edited);
    } catch (e) {
      setBand({ ok: false, text: serverErrorText(e) });
    } finally {
      setBusy(false);
    }
  };

  const partition = async (clause: string) => {
    setDialog(null);
    try {
      await executeQuery(conn, database, partitionSql(table, clause));
      setBand({ ok: true, text: t.tsPartitionsApplied });
      props.onPartitioned();
    } catch (e) {
      setBand({ ok: false, text: serverErrorText(e) });
    }
  };

  const partitionStart = () =>
    props.partition ||
    [t.tsPartitionEmpty, t.tsPartitionExample, "-- PARTITION BY RANGE (id) (", "--   PARTITION p0 VALUES LESS THAN (100),", "--   PARTITION p1 VALUES LESS THAN MAXVALUE", "-- )"].join("\n");

  return (
    <div className="ts-pane" data-testid="ts-options">
      <div className="ts-toolbar">
        <button className="btn btn-primary" data-testid="ts-options-apply" disabled={busy || !optionsDiffer(edited, props.loaded)} onClick={() => void apply()}>
          ✓ {t.tsApplyOptions}
        </button>
        <button className="btn btn-default" onClick={() => props.setEdited(props.loaded)}>
          ↺ {t.discard}
        </button>
        <button className="btn btn-default" data-testid="ts-partition" onClick={() => setDialog(partitionStart())}>
          ⊞ {t.tsPartitionBtn}
        </button>
      </div>
      {band && (
        <div className={`ts-band ${band.ok ? "ok" : "bad"}`} data-testid="ts-options-band">
          <span>{band.text}</span>
          <button className="btn btn-default" onClick={() => setBand(null)}>
            ✕
          </button>
        </div>
      )}
      <div className="ts-options-grid">
        {fields.map(([label, key, hint]) => {
          const choices = CHOICES[key];
          const value = edited[key];
          return (
            <label key={key}>
              <span>{label}</span>
              {choices ? (
                <select className="input" data-testid={`ts-opt-${key}`} value={value} onChange={(e) => set(key, e.target.value)}>
                  <option value="">{t.tsDefaultOption}</option>
                  {value && !choices.includes(value) && <option value={value}>{value}</option>}
                  {choices.map((c) => (
                    <option key={c}>{c}</option>
                  ))}
                </select>
              ) : (
                <input className="input" data-testid={`ts-opt-${key}`} placeholder={hint} value={value} onChange={(e) => set(key, e.target.value)} />
              )}
              {choices && hint && <small className="ts-muted">{hint}</small>}
            </label>
          );
        })}
        <label className="ts-wide">
          <span>{t.tsTableComment}</span>
          <input className="input" data-testid="ts-opt-comment" placeholder={t.tsNoComment} value={edited.comment} onChange={(e) => set("comment", e.target.value)} />
        </label>
        {edited.create_options !== "" && (
          <label className="ts-wide">
            <span>{t.tsCreateOptionsRaw}</span>
            <input className="input" readOnly value={edited.create_options} />
          </label>
        )}
      </div>
      {optionsDiffer(edited, props.loaded) && <Sql text={statement} />}
      {edited.engine && (
        <div className="ts-footer">
          {t.tsEngineLabel}: {edited.engine} · {t.tsCharsetLabel}: {edited.charset} · {t.tsCollationLabel}: {edited.collation}
        </div>
      )}
      {dialog !== null && (
        <div className="ts-backdrop">
          <div className="ts-dialog" data-testid="ts-partition-dialog">
            <div className="ts-dialog-title">
              ⊞ {t.tsPartitions} — {table}
            </div>
            <div className="ts-muted">
              {t.tsPartitionHint} <span className="ts-mono">ALTER TABLE {quoteName("mysql", table)} ...</span>
            </div>
            <textarea className="ts-sql-text" data-testid="ts-partition-text" spellCheck={false} value={dialog} onChange={(e) => setDialog(e.target.value)} />
            <div className="ts-dialog-buttons">
              <button className="btn btn-default" onClick={() => setDialog(null)}>
                {t.cancel}
              </button>
              <button className="btn btn-primary" data-testid="ts-partition-apply" onClick={() => void partition(dialog)}>
                ▶ {t.tsApply}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
