// Screen rules of the table structure editor: the column edit list and its
// changes, the plan of commands that applies them (with the SQL each one
// runs, shown before anything runs), and the statements the editor writes
// itself (foreign keys, table options, partitions). All pure.
import { isMysqlFamily, quoteName, quoteText } from "../sql/quote";
import type { ColumnRecord } from "../api/structure";
import { parseColumnType } from "./columnTypes";

export type { ColumnRecord };

export interface EditRow extends ColumnRecord {
  _id: string;
  _origName?: string;
  _isNew?: boolean;
  _isDirty?: boolean;
  _dropped?: boolean;
}

export const rowsFromColumns = (cols: ColumnRecord[]): EditRow[] => cols.map((c) => ({ ...c, _id: c.name, _origName: c.name }));

export const stripBookkeeping = (r: EditRow): ColumnRecord => {
  const { _id, _origName, _isNew, _isDirty, _dropped, ...col } = r;
  void _id, _origName, _isNew, _isDirty, _dropped;
  return col;
};

const dirtyUnlessNew = (r: EditRow): EditRow => (r._isNew ? r : { ...r, _isDirty: true });

// Emptied text fields become absent.
export function editField(rows: EditRow[], id: string, patch: Partial<ColumnRecord>): EditRow[] {
  return rows.map((r) => {
    if (r._id !== id) return r;
    const next: EditRow = { ...r, ...patch };
    for (const k of ["default_value", "comment", "collation", "on_update"] as const)
      if (k in patch && (patch[k] === "" || patch[k] === null)) delete next[k];
    return dirtyUnlessNew(next);
  });
}

const insertBelow = (rows: EditRow[], selectedId: string | null, added: EditRow[]): EditRow[] => {
  const at = selectedId === null ? -1 : rows.findIndex((r) => r._id === selectedId);
  if (at < 0) return [...rows, ...added];
  return [...rows.slice(0, at + 1), ...added, ...rows.slice(at + 1)];
};

export const newColumnRow = (id: string): EditRow => ({ _id: id, _isNew: true, name: "", col_type: "VARCHAR(255)", nullable: true, primary_key: false });

export const addRowBelow = (rows: EditRow[], selectedId: string | null, id: string) => insertBelow(rows, selectedId, [newColumnRow(id)]);

export function moveRow(rows: EditRow[], id: string, dir: -1 | 1): EditRow[] {
  const at = rows.findIndex((r) => r._id === id);
  const to = at + dir;
  if (at < 0 || to < 0 || to >= rows.length) return rows;
  const next = [...rows];
  next[at] = rows[to];
  next[to] = dirtyUnlessNew(rows[at]);
  return next;
}

export const toggleDrop = (rows: EditRow[], id: string): EditRow[] =>
  rows.map((r) => (r._id !== id ? r : r._isNew ? { ...r, _dropped: !r._dropped } : { ...r, _dropped: !r._dropped, _isDirty: true }));

// The boxes build a single-column key: ticking one clears the others.
export function setPrimaryKey(rows: EditRow[], id: string, on: boolean): EditRow[] {
  return rows.map((r) => {
    if (r._id === id) return dirtyUnlessNew({ ...r, primary_key: on, nullable: on ? false : r.nullable });
    if (on && r.primary_key) return dirtyUnlessNew({ ...r, primary_key: false });
    return r;
  });
}

export function pasteColumns(rows: EditRow[], clip: ColumnRecord[], selectedId: string | null, ids: string[]): { rows: EditRow[]; last: string | null } {
  const added = clip.map((c, i): EditRow => ({ ...c, name: c.name + "_copy", primary_key: false, auto_increment: false, _id: ids[i], _isNew: true }));
  return { rows: insertBelow(rows, selectedId, added), last: added.length ? added[added.length - 1]._id : null };
}

export const hasPendingChanges = (rows: EditRow[]) => rows.some((r) => r._isNew || r._isDirty || r._dropped);

// Rows selected for copying by clicks on the row-number cell.
export function selectForCopy(
  order: string[],
  selected: string[],
  anchor: string | null,
  id: string,
  mods: { shift: boolean; ctrl: boolean },
): { selected: string[]; anchor: string | null } {
  if (mods.shift && anchor !== null && order.includes(anchor)) {
    const [a, b] = [order.indexOf(anchor), order.indexOf(id)].sort((x, y) => x - y);
    return { selected: order.slice(a, b + 1), anchor };
  }
  if (mods.ctrl) {
    const next = selected.includes(id) ? selected.filter((s) => s !== id) : [...selected, id];
    return { selected: order.filter((o) => next.includes(o)), anchor: id };
  }
  if (selected.length === 1 && selected[0] === id) return { selected: [], anchor: null };
  return { selected: [id], anchor: id };
}

// One command of a save, with its failure line's lead and the SQL it runs.
export interface SaveStep {
  command: "alter_table_drop_column" | "alter_table_add_column" | "alter_table_modify_column" | "alter_table_set_primary_key";
  args: Record<string, unknown>;
  lead: string;
  // The edit row it comes from (none for the key command).
  rowId?: string;
  // The column as loaded, for a change: the server only alters what differs.
  was?: ColumnRecord;
}

export interface SavePlan {
  // In run order; a text entry is a failure line known before anything runs.
  items: Array<SaveStep | string>;
}

const orNull = (v: string | null | undefined) => (v === undefined || v === null || v === "" ? null : v);

export function planColumnSave(rows: EditRow[], loaded: ColumnRecord[], dbType: string, noNameText: string): SavePlan {
  const t = dbType.toLowerCase();
  const items: Array<SaveStep | string> = [];
  for (const r of rows)
    if (!r._isNew && r._dropped) items.push({ command: "alter_table_drop_column", args: { name: r._origName }, lead: `DROP ${r._origName}`, rowId: r._id });

  const surviving = rows.filter((r) => !r._dropped);
  const position = (i: number): string | null => {
    if (i === 0) return "FIRST";
    for (let j = i - 1; j >= 0; j--) if (!surviving[j]._isNew) return surviving[j]._origName ?? null;
    return null;
  };

  const currentName = new Map(surviving.filter((r) => !r._isNew).map((r) => [r._origName, r.name]));
  const loadedKey = loaded.filter((c) => c.primary_key).map((c) => currentName.get(c.name) ?? c.name);
  const wanted = surviving.filter((r) => r.primary_key).map((r) => r.name);
  const norm = (xs: string[]) => JSON.stringify([...new Set(xs)].sort());
  const keyChanged = norm(loadedKey) !== norm(wanted);
  const deferred = new Set(
    keyChanged && isMysqlFamily(t) ? surviving.filter((r) => r.primary_key && r.auto_increment).map((r) => r._id) : [],
  );
  const ai = (r: EditRow) => (deferred.has(r._id) ? false : (r.auto_increment ?? false));
  const byName = new Map(loaded.map((c) => [c.name, c]));
  const typeText = (r: EditRow) => (isMysqlFamily(t) ? mysqlTypeText(r, r._origName === undefined ? undefined : byName.get(r._origName)) : r.col_type);

  surviving.forEach((r, i) => {
    if (!r._isNew) return;
    const name = r.name.trim();
    if (name === "") return void items.push(noNameText);
    items.push({
      command: "alter_table_add_column",
      args: { name, colType: typeText(r), nullable: r.nullable, defaultValue: orNull(r.default_value), autoIncrement: ai(r), comment: orNull(r.comment), afterColumn: position(i) },
      lead: `ADD ${name}`,
      rowId: r._id,
    });
  });

  const loadedIndex = new Map(loaded.map((c, i) => [c.name, i]));
  surviving.forEach((r, i) => {
    if (r._isNew || !r._isDirty) return;
    const moved = loadedIndex.get(r._origName ?? "") !== i;
    items.push({
      command: "alter_table_modify_column",
      args: {
        oldName: r._origName,
        name: r.name,
        colType: typeText(r),
        nullable: r.nullable,
        defaultValue: orNull(r.default_value),
        autoIncrement: ai(r),
        comment: orNull(r.comment),
        afterColumn: moved ? position(i) : null,
      },
      lead: `MODIFY ${r._origName}`,
      rowId: r._id,
      was: byName.get(r._origName ?? ""),
    });
  });

  if (keyChanged && (isMysqlFamily(t) || t === "postgres" || t === "postgresql"))
    items.push({
      command: "alter_table_set_primary_key",
      args: {
        dropExisting: loadedKey.length > 0,
        pkColumns: wanted,
        modifyColumns: surviving
          .filter((r) => deferred.has(r._id))
          .map((r) => ({ name: r.name, col_type: r.col_type, nullable: r.nullable, default_value: orNull(r.default_value), auto_increment: true, comment: orNull(r.comment) })),
      },
      lead: "PRIMARY KEY",
    });
  return { items };
}

// The column commands have no collation or ON UPDATE argument; on the MySQL
// family a changed one travels in the type text, which the server then
// takes instead of what the column has today.
export function mysqlTypeText(r: ColumnRecord, was: ColumnRecord | undefined): string {
  let s = r.col_type;
  if (r.collation && r.collation !== (was?.collation ?? "")) s += ` COLLATE ${r.collation}`;
  if (r.on_update && r.on_update !== (was?.on_update ?? "")) s += ` ON UPDATE ${r.on_update}`;
  return s;
}

// The definition after a column's name, as the back end writes it.
function columnTail(engine: string, a: { colType?: unknown; nullable?: unknown; defaultValue?: unknown; autoIncrement?: unknown; comment?: unknown }): string {
  let s = ` ${a.colType}`;
  if (!a.nullable) s += " NOT NULL";
  if (a.defaultValue) s += ` DEFAULT ${a.defaultValue}`;
  if (isMysqlFamily(engine)) {
    if (a.autoIncrement) s += " AUTO_INCREMENT";
    if (typeof a.comment === "string") s += ` COMMENT ${quoteText(engine, a.comment)}`;
  }
  return s;
}

const positionText = (engine: string, after: unknown) =>
  !isMysqlFamily(engine) || !after ? "" : after === "FIRST" ? " FIRST" : ` AFTER ${quoteName(engine, String(after))}`;

const sameTypeText = (a: string, b: string) => {
  const pa = parseColumnType(a);
  const pb = parseColumnType(b);
  return pa.base === pb.base && pa.length === pb.length && pa.decimals === pb.decimals;
};

// The statements a step runs. The server keeps what a column has and the
// step does not name (character set, ON UPDATE), so the real text
// may carry those too.
export function stepSql(step: SaveStep, dbType: string, database: string, table: string): string[] {
  const e = dbType.toLowerCase() === "postgresql" ? "postgres" : dbType.toLowerCase();
  const q = (n: unknown) => quoteName(e, String(n));
  const target = isMysqlFamily(e) ? `${q(database)}.${q(table)}` : q(table);
  const alter = `ALTER TABLE ${target}`;
  const a = step.args;
  switch (step.command) {
    case "alter_table_drop_column":
      return [`${alter} DROP COLUMN ${q(a.name)}`];
    case "alter_table_add_column": {
      const out = [`${alter} ADD COLUMN ${q(a.name)}${columnTail(e, a)}${positionText(e, a.afterColumn)}`];
      if (e === "postgres" && typeof a.comment === "string") out.push(`COMMENT ON COLUMN ${target}.${q(a.name)} IS ${quoteText(e, a.comment)}`);
      return out;
    }
    case "alter_table_modify_column": {
      if (isMysqlFamily(e)) return [`${alter} CHANGE COLUMN ${q(a.oldName)} ${q(a.name)}${columnTail(e, a)}${positionText(e, a.afterColumn)}`];
      // Only what differs from the loaded column, as the server does it.
      const w = step.was;
      const out: string[] = [];
      const sameType = w !== undefined && sameTypeText(String(a.colType), w.col_type);
      if (a.oldName !== a.name) out.push(`${alter} RENAME COLUMN ${q(a.oldName)} TO ${q(a.name)}`);
      if (!sameType) out.push(`${alter} ALTER COLUMN ${q(a.name)} TYPE ${a.colType}`);
      if (w === undefined || w.nullable !== a.nullable) out.push(`${alter} ALTER COLUMN ${q(a.name)} ${a.nullable ? "DROP NOT NULL" : "SET NOT NULL"}`);
      if (w === undefined || (w.default_value ?? null) !== (a.defaultValue ?? null))
        out.push(`${alter} ALTER COLUMN ${q(a.name)} ${a.defaultValue ? `SET DEFAULT ${a.defaultValue}` : "DROP DEFAULT"}`);
      if (e === "postgres" && (w === undefined || (w.comment || null) !== (a.comment ?? null)))
        out.push(`COMMENT ON COLUMN ${target}.${q(a.name)} IS ${typeof a.comment === "string" ? quoteText(e, a.comment) : "NULL"}`);
      return out.length ? out : [`-- ${q(a.name)}: no change`];
    }
    case "alter_table_set_primary_key": {
      const cols = (a.pkColumns as string[]).map(q).join(", ");
      if (isMysqlFamily(e)) {
        const clauses: string[] = [];
        if (a.dropExisting) clauses.push("DROP PRIMARY KEY");
        if ((a.pkColumns as string[]).length) clauses.push(`ADD PRIMARY KEY (${cols})`);
        for (const m of a.modifyColumns as Array<Record<string, unknown>>)
          clauses.push(`MODIFY COLUMN ${q(m.name)}${columnTail(e, { colType: m.col_type, nullable: m.nullable, defaultValue: m.default_value, autoIncrement: true, comment: m.comment ?? undefined })}`);
        return [`${alter} ${clauses.join(", ")}`];
      }
      const out: string[] = [];
      if (a.dropExisting) out.push(`${alter} DROP CONSTRAINT IF EXISTS ${q(table + "_pkey")}`);
      if ((a.pkColumns as string[]).length) out.push(`${alter} ADD PRIMARY KEY (${cols})`);
      return out;
    }
  }
}

// After a save that partly failed: the table as the server now has it,
// with the edits that did not reach it put back, so nothing typed is lost
// and nothing that did apply is sent twice.
export function keepFailedEdits(old: EditRow[], failedRows: Set<string>, keyFailed: boolean, reloaded: ColumnRecord[]): EditRow[] {
  let rows = rowsFromColumns(reloaded);
  old.forEach((r, i) => {
    if (!failedRows.has(r._id)) return;
    if (r._isNew) {
      let at = -1;
      for (let j = i - 1; j >= 0 && at < 0; j--) at = rows.findIndex((x) => x.name === old[j].name && !x._isNew);
      rows = [...rows.slice(0, at + 1), r, ...rows.slice(at + 1)];
      return;
    }
    rows = rows.map((x) => (x._origName === r._origName ? { ...r, _id: x._id } : x));
  });
  if (keyFailed) {
    const wanted = new Set(old.filter((r) => r.primary_key && !r._dropped).map((r) => r.name));
    rows = rows.map((x) => (x.primary_key === wanted.has(x.name) ? x : dirtyUnlessNew({ ...x, primary_key: wanted.has(x.name) })));
  }
  return rows;
}

export function indexSql(dbType: string, database: string, table: string, name: string, columns: string[], unique: boolean): string {
  const e = dbType.toLowerCase() === "postgresql" ? "postgres" : dbType.toLowerCase();
  const target = isMysqlFamily(e) ? `${quoteName(e, database)}.${quoteName(e, table)}` : quoteName(e, table);
  return `CREATE ${unique ? "UNIQUE " : ""}INDEX ${quoteName(e, name)} ON ${target} (${columns.map((c) => quoteName(e, c)).join(", ")})`;
}

export const splitColumnList = (text: string) => text.split(",").map((s) => s.trim()).filter((s) => s !== "");

export function planPreview(plan: SavePlan, dbType: string, database: string, table: string): string {
  const line = (s: string) => (s.startsWith("--") ? s : s + ";");
  return plan.items.map((it) => (typeof it === "string" ? `-- ${it}` : stepSql(it, dbType, database, table).map(line).join("\n"))).join("\n");
}

// Statements this editor writes itself: MySQL syntax for every engine.
const bt = (name: string) => quoteName("mysql", name);

export const fkConstraintName = (table: string, column: string) => `fk_${table}_${column}`;

export const FK_ACTIONS = ["RESTRICT", "CASCADE", "SET NULL", "NO ACTION"] as const;

export function fkCreateSql(table: string, column: string, refTable: string, refColumn: string, onDelete: string): string {
  return `ALTER TABLE ${bt(table)} ADD CONSTRAINT ${bt(fkConstraintName(table, column))} FOREIGN KEY (${bt(column)}) REFERENCES ${bt(refTable)} (${bt(refColumn)}) ON DELETE ${onDelete}`;
}

export const fkDropSql = (table: string, constraint: string) => `ALTER TABLE ${bt(table)} DROP FOREIGN KEY ${bt(constraint)}`;

export interface TableOptions {
  engine: string;
  charset: string;
  collation: string;
  auto_increment: string;
  row_format: string;
  compression: string;
  encryption: string;
  tablespace: string;
  storage: string;
  comment: string;
  create_options: string;
}

export const EMPTY_OPTIONS: TableOptions = {
  engine: "", charset: "", collation: "", auto_increment: "", row_format: "", compression: "", encryption: "", tablespace: "", storage: "", comment: "", create_options: "",
};

export const optionsDiffer = (a: TableOptions, b: TableOptions) => (Object.keys(a) as Array<keyof TableOptions>).some((k) => a[k] !== b[k]);

export function optionsSql(table: string, o: TableOptions): string {
  const c: string[] = [];
  if (o.engine) c.push(`ENGINE = ${o.engine}`);
  if (o.charset) c.push(`CHARACTER SET = ${o.charset}`);
  if (o.collation) c.push(`COLLATE = ${o.collation}`);
  if (o.row_format) c.push(`ROW_FORMAT = ${o.row_format}`);
  if (o.auto_increment) c.push(`AUTO_INCREMENT = ${o.auto_increment}`);
  if (o.compression) c.push(`COMPRESSION = '${o.compression}'`);
  if (o.encryption) c.push(`ENCRYPTION = '${o.encryption}'`);
  if (o.tablespace) c.push(`TABLESPACE = ${o.tablespace}`);
  if (o.storage) c.push(`STORAGE = ${o.storage}`);
  c.push(`COMMENT = '${o.comment.replace(/'/g, "''")}'`);
  return `ALTER TABLE ${bt(table)} ${c.join(", ")}`;
}

export const partitionSql = (table: string, clause: string) => `ALTER TABLE ${bt(table)} ${clause}`;

export function partitionClauseOf(ddl: string): string {
  // MariaDB writes a blank before the clause on its own line.
  const versioned = /\n[ \t]*\/\*!50100 PARTITION BY[\s\S]*?\*\//i.exec(ddl);
  if (versioned) return versioned[0].trim();
  const plain = /\n[ \t]*PARTITION BY[\s\S]*$/i.exec(ddl);
  return plain ? plain[0].trim() : "";
}

// The name between quotes of a LIKE pattern, escaped as the server reads it.
export const tableStatusSql = (table: string) => `SHOW TABLE STATUS LIKE '${table.replace(/'/g, "\\'")}'`;

const createOption = (raw: string, key: string) => {
  const m = new RegExp(`${key}=["']?([^"',\\s]*)`, "i").exec(raw);
  return m ? m[1] : "";
};

export function optionsFromStatus(columns: string[], row: Array<string | null> | undefined): TableOptions | null {
  if (!row) return null;
  const cell = (name: string) => {
    const i = columns.findIndex((c) => c.toLowerCase() === name.toLowerCase());
    return i < 0 ? "" : (row[i] ?? "");
  };
  const collation = cell("Collation");
  const raw = cell("Create_options");
  const us = collation.indexOf("_");
  return {
    engine: cell("Engine"),
    collation,
    charset: us < 0 ? collation : collation.slice(0, us),
    auto_increment: cell("Auto_increment"),
    row_format: cell("Row_format"),
    comment: cell("Comment"),
    create_options: raw,
    compression: createOption(raw, "COMPRESSION"),
    encryption: createOption(raw, "ENCRYPTION"),
    tablespace: createOption(raw, "TABLESPACE"),
    storage: createOption(raw, "STORAGE"),
  };
}

const INT_WORDS = /int|bigint|smallint|tinyint|mediumint/i;
const TEXT_WORDS = /varchar|char|text|tinytext|mediumtext|longtext/i;
const TIME_WORDS = /datetime|timestamp/i;

export const detailFields = (colType: string, dbType: string) => ({
  autoIncrement: isMysqlFamily(dbType.toLowerCase()) && INT_WORDS.test(colType),
  collation: TEXT_WORDS.test(colType),
  onUpdate: TIME_WORDS.test(colType),
});
