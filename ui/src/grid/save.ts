// What a Save of the table data grid does, as pure code: the key checks
// made before anything is written, the ordered commands a save sends, how
// their answers fold back into the grid, and saveRun, which yields the
// command calls one at a time so the component only has to run them.

import { serverErrorText } from "../shell/errorText";
import { quoteName, sqlLiteral } from "../sql/quote";
import { type ByteSizes, carryRowMarks, type KeyHex } from "../api/byteMarks";
import { type Cell, type ChangeBuffer, type ColumnInfo, editOf, emptyBuffer, hasPrimaryKey, keyColumnIndexes, type Row, rowValues } from "./rules";
import { fill } from "../texts/fill";

// A key cell as the key commands take it: its text, or the hex digits of
// the bytes of a cell the page showed by its size (`hex`). An edit of the
// cell is the user's text; `loaded` reads the cell as it was loaded.
interface KeyValue {
  value: Cell;
  hex: boolean;
}
function keyValue(rows: Row[], buf: ChangeBuffer, keyHex: KeyHex | undefined, r: number, c: number, loaded = false): KeyValue {
  const edit = loaded ? undefined : editOf(buf, r, c);
  if (edit) return { value: edit.value, hex: false };
  const digits = rows[r] && keyHex?.get(rows[r])?.get(c);
  if (digits !== undefined) return { value: digits, hex: true };
  return { value: rows[r]?.[c] ?? null, hex: false };
}
// The identity of a key for comparing keys: bytes and a text that spells
// the same digits are two keys.
const keyId = (k: KeyValue[]) => JSON.stringify(k.map((v) => [v.value, v.hex]));
// A key value as the messages and the statement line show it.
const keyText = (v: KeyValue) => (v.hex ? `0x${v.value}` : String(v.value));
function keyLiteral(engine: string, v: KeyValue): string {
  if (!v.hex) return sqlLiteral(engine, v.value);
  return engine === "postgres" ? `'\\x${v.value}'::bytea` : `X'${v.value}'`;
}
// A PostgreSQL bytea cell's text goes as the "\x" hex of its UTF-8 bytes:
// the grid shows such a value as its text when it is UTF-8, and the server
// reads a bytea text with a backslash as an escape, not as that byte.
function sentValue(engine: string, info: ColumnInfo[], column: string, v: Cell): Cell {
  if (v === null || engine !== "postgres") return v;
  if (!/^\s*bytea\b/i.test(info.find((c) => c.name === column)?.col_type ?? "")) return v;
  let hex = "\\x";
  for (const b of new TextEncoder().encode(v)) hex += b.toString(16).padStart(2, "0");
  return hex;
}
// Whether a command needs the marks of which values are bytes: sent only
// when one is, so a key of texts goes as it always went.
const anyHex = (marks: boolean[][]) => marks.some((m) => m.some(Boolean));

export interface KeyMessages {
  pkEmpty: string; // {column}, {row} number
  pkDupOnPage: string; // {value} values, {column} columns
  pkDupInDb: string;
}

export interface KeyProblem {
  message: string;
  row: number;
  col: number;
}

export interface KeyCheckPlan {
  problem?: KeyProblem;
  // Keys to ask existing_pk_values about, with the rows they belong to, and
  // which of their values are hex digits of bytes (when any are).
  ask: { rows: number[]; keys: string[][]; hex?: boolean[][] };
}

// Checks done on the page before anything is written; the remaining keys go
// to the server in one request. A key cell shown by its size counts by its
// bytes (`keyHex`).
export function checkKeys(columns: string[], info: ColumnInfo[], rows: Row[], loadedCount: number, buf: ChangeBuffer, m: KeyMessages, keyHex?: KeyHex): KeyCheckPlan {
  const ask = { rows: [] as number[], keys: [] as string[][] };
  const hex: boolean[][] = [];
  if (!hasPrimaryKey(info)) return { ask };
  const kc = keyColumnIndexes(columns, info);
  const names = kc.map((c) => columns[c]);
  const keyOf = (r: number, loaded = false) => kc.map((c) => keyValue(rows, buf, keyHex, r, c, loaded));
  const checked: number[] = [];
  for (let r = 0; r < rows.length; r++) {
    if (buf.deleted.has(r)) continue;
    if (buf.added.has(r)) {
      if (rowValues(rows, buf, r).some((v) => v !== null)) checked.push(r);
    } else if (buf.edits.some((e) => e.row === r && kc.includes(e.col))) {
      checked.push(r);
    }
  }
  for (const r of checked) {
    if (buf.added.has(r)) continue;
    const k = keyOf(r);
    const nullAt = k.findIndex((v) => v.value === null);
    if (nullAt >= 0) {
      return { ask, problem: { message: fill(m.pkEmpty, { column: names[nullAt], row: r + 1 }), row: r, col: kc[nullAt] } };
    }
  }
  const checkedSet = new Set(checked);
  const seen = new Map<string, number>();
  for (let r = 0; r < rows.length; r++) {
    if (buf.deleted.has(r)) continue;
    if (buf.added.has(r) && !checkedSet.has(r)) continue;
    const k = keyOf(r);
    if (k.some((v) => v.value === null)) continue;
    const id = keyId(k);
    const before = seen.get(id);
    if (before !== undefined && (checkedSet.has(r) || checkedSet.has(before))) {
      const at = checkedSet.has(r) ? r : before;
      return { ask, problem: { message: fill(m.pkDupOnPage, { value: k.map(keyText).join(", "), column: names.join(", ") }), row: at, col: kc[0] } };
    }
    if (before === undefined) seen.set(id, r);
  }
  const freed = new Set<string>();
  for (const r of buf.deleted) if (r < loadedCount) freed.add(keyId(keyOf(r, true)));
  for (const r of checked) {
    const k = keyOf(r);
    if (k.some((v) => v.value === null)) continue;
    const id = keyId(k);
    if (freed.has(id)) continue;
    const loaded = keyId(keyOf(r, true));
    if (buf.added.has(r) || id !== loaded) {
      ask.rows.push(r);
      ask.keys.push(k.map((v) => v.value as string));
      hex.push(k.map((v) => v.hex));
    }
  }
  return { ask: anyHex(hex) ? { ...ask, hex } : ask };
}

export function dbDuplicate(columns: string[], info: ColumnInfo[], plan: KeyCheckPlan, answer: number[], m: KeyMessages): KeyProblem | undefined {
  if (answer.length === 0) return undefined;
  const i = answer[0];
  const kc = keyColumnIndexes(columns, info);
  const shown = plan.ask.keys[i].map((value, j) => keyText({ value, hex: plan.ask.hex?.[i][j] ?? false }));
  return {
    message: fill(m.pkDupInDb, { value: shown.join(", "), column: kc.map((c) => columns[c]).join(", ") }),
    row: plan.ask.rows[i],
    col: kc[0],
  };
}

// A loaded row's key for a cell read (rowKeyOf's), with each key cell the
// page showed by its size given as its bytes' hex digits, which
// `keyValuesHex` marks; unchanged when there is none.
export function withKeyBytes<K extends { keyColumns: string[]; keyValues: string[] }>(keyHex: KeyHex, columns: string[], row: Row | undefined, key: K | null): (K & { keyValuesHex?: boolean[] }) | null {
  const digits = row && keyHex.get(row);
  if (!key || !digits) return key;
  const at = key.keyColumns.map((n) => digits.get(columns.indexOf(n)));
  if (at.every((d) => d === undefined)) return key;
  return { ...key, keyValues: key.keyValues.map((v, i) => at[i] ?? v), keyValuesHex: at.map((d) => d !== undefined) };
}

// After a save rebuilt rows (`after[i]` was `before[from[i]]`): the key
// bytes go with them, but not to a cell whose edit `buf` held, as
// carryByteMarks carries the sizes.
export function carryKeyBytes(keyHex: KeyHex, before: Row[], buf: ChangeBuffer, after: Row[], from: number[]): void {
  after.forEach((row, i) => {
    const old = before[from[i]];
    if (old && old !== row) carryRowMarks(keyHex, old, row, (c) => !!editOf(buf, from[i], c));
  });
}

// ---- Save ---------------------------------------------------------------

export type SaveStep =
  | { kind: "delete"; rows: number[]; args: { pkColumns: string[]; pkRows: string[][]; pkRowsHex?: boolean[][] }; display: string }
  | { kind: "insert"; row: number; args: { colNames: string[]; newValues: Cell[]; pkColumns: []; pkOriginalValues: []; isNew: true }; display: string }
  | { kind: "update"; row: number; command: "save_row"; args: { colNames: string[]; newValues: Cell[]; pkColumns: string[]; pkOriginalValues: Cell[]; pkOriginalHex?: boolean[]; isNew: false }; display: string }
  | { kind: "update"; row: number; command: "save_query_row"; args: { allColNames: string[]; originalValues: Cell[]; changedColNames: string[]; newValues: Cell[] }; display: string };

export const commandOf = (s: SaveStep): string => (s.kind === "update" ? s.command : s.kind === "delete" ? "delete_rows" : "save_row");

const eqs = (engine: string, names: string[], vals: Cell[]) => names.map((n, i) => `${quoteName(engine, n)} = ${sqlLiteral(engine, vals[i])}`);

export interface SavePlan {
  steps: SaveStep[];
  // Set when something asked for cannot be written safely.
  refused?: string;
}

// Deletes, then inserts in row order, then updates in the order of their
// first edit. A table without a primary key has no column that names one
// row: its updates and deletes match every original value, one request per
// row, and the server refuses any that would touch more than one row. A
// keyless row holding NULL cannot be matched that way, so its delete is
// refused before anything is written. A cell that shows a byte value by its
// size (`sizes`) holds no value to match, so such a row is matched by its
// other cells; a key cell shown so is found by its bytes (`keyHex`).
// `display` is the statement line's text, written for the engine.
export function planSave(engine: string, table: string, columns: string[], info: ColumnInfo[], rows: Row[], loadedCount: number, buf: ChangeBuffer, noKeyNullDeleteRefused: string, sizes?: ByteSizes, keyHex?: KeyHex): SavePlan {
  const steps: SaveStep[] = [];
  const qn = (n: string) => quoteName(engine, n);
  const withPk = hasPrimaryKey(info);
  const kc = keyColumnIndexes(columns, info);
  const names = kc.map((c) => columns[c]);
  const keyEqs = (k: KeyValue[]) => names.map((n, i) => `${qn(n)} = ${keyLiteral(engine, k[i])}`);
  const dels = [...buf.deleted].filter((r) => r < loadedCount && !buf.added.has(r)).sort((a, b) => a - b);
  // The columns a keyless row is matched by.
  const matched = (r: number) => columns.map((_, c) => c).filter((c) => !sizes?.get(rows[r])?.has(c));
  if (withPk) {
    const delRows = dels.filter((r) => kc.every((c) => rows[r][c] !== null && rows[r][c] !== undefined));
    if (delRows.length > 0) {
      const keys = delRows.map((r) => kc.map((c) => keyValue(rows, buf, keyHex, r, c, true)));
      const pkRows = keys.map((k) => k.map((v) => v.value as string));
      const hex = keys.map((k) => k.map((v) => v.hex));
      steps.push({
        kind: "delete",
        rows: delRows,
        args: { pkColumns: names, pkRows, ...(anyHex(hex) ? { pkRowsHex: hex } : {}) },
        display: `DELETE FROM ${qn(table)} WHERE ` + keys.map((k) => `(${keyEqs(k).join(" AND ")})`).join(" OR "),
      });
    }
  } else {
    for (const r of dels) {
      const at = matched(r);
      const by = at.map((c) => columns[c]);
      const vals = at.map((c) => sentValue(engine, info, columns[c], rows[r][c] ?? null));
      if (vals.some((v) => v === null)) return { steps: [], refused: fill(noKeyNullDeleteRefused, { row: r + 1 }) };
      steps.push({
        kind: "delete",
        rows: [r],
        args: { pkColumns: by, pkRows: [vals as string[]] },
        display: `DELETE FROM ${qn(table)} WHERE (${eqs(engine, by, vals).join(" AND ")})`,
      });
    }
  }
  for (const r of [...buf.added].sort((a, b) => a - b)) {
    if (buf.deleted.has(r)) continue;
    const vals = rowValues(rows, buf, r).map((v, c) => sentValue(engine, info, columns[c], v));
    if (!vals.some((v) => v !== null)) continue;
    steps.push({
      kind: "insert",
      row: r,
      args: { colNames: [...columns], newValues: vals, pkColumns: [], pkOriginalValues: [], isNew: true },
      display: `INSERT INTO ${qn(table)} (${columns.map(qn).join(", ")}) VALUES (${vals.map((v) => sqlLiteral(engine, v)).join(", ")})`,
    });
  }
  const order: number[] = [];
  for (const e of buf.edits) if (!order.includes(e.row)) order.push(e.row);
  for (const r of order) {
    if (buf.deleted.has(r) || buf.added.has(r) || r >= loadedCount) continue;
    const es = buf.edits.filter((e) => e.row === r);
    const colNames = es.map((e) => columns[e.col]);
    const newValues = es.map((e) => sentValue(engine, info, columns[e.col], e.value));
    const set = eqs(engine, colNames, newValues).join(", ");
    if (withPk) {
      const key = kc.map((c) => keyValue(rows, buf, keyHex, r, c, true));
      const hex = key.map((v) => v.hex);
      steps.push({
        kind: "update", row: r, command: "save_row",
        args: { colNames, newValues, pkColumns: names, pkOriginalValues: key.map((v) => v.value), ...(anyHex([hex]) ? { pkOriginalHex: hex } : {}), isNew: false },
        display: `UPDATE ${qn(table)} SET ${set} WHERE ${keyEqs(key).join(" AND ")}`,
      });
    } else {
      const at = matched(r);
      const allColNames = at.map((c) => columns[c]);
      const orig = at.map((c) => sentValue(engine, info, columns[c], rows[r][c] ?? null));
      const where = allColNames.map((n, i) => (orig[i] === null ? `${qn(n)} IS NULL` : `${qn(n)} = ${sqlLiteral(engine, orig[i])}`)).join(" AND ");
      steps.push({
        kind: "update", row: r, command: "save_query_row",
        args: { allColNames, originalValues: orig, changedColNames: colNames, newValues },
        display: `UPDATE ${qn(table)} SET ${set} WHERE ${where} LIMIT 1`,
      });
    }
  }
  return { steps };
}

// What the grid holds after the first `done` steps were written: deleted rows
// leave, inserted rows become loaded rows, updated rows take their new
// values. Whatever was not written stays pending, so a second Save sends
// only the rest.
// `from` names the row each row of `rows` was before.
export function settleSave(rows: Row[], loadedCount: number, buf: ChangeBuffer, steps: SaveStep[], done: number): { rows: Row[]; from: number[]; loadedCount: number; buf: ChangeBuffer } {
  const gone = new Set<number>();
  const inserted = new Set<number>();
  const updated = new Set<number>();
  for (const s of steps.slice(0, done)) {
    if (s.kind === "delete") s.rows.forEach((r) => gone.add(r));
    else if (s.kind === "insert") inserted.add(s.row);
    else updated.add(s.row);
  }
  const work = rows.map((row, r) => (updated.has(r) || inserted.has(r) ? rowValues(rows, buf, r) : row));
  // Loaded rows first (old ones, then the freshly inserted), then rows still new.
  const order: number[] = [];
  for (let r = 0; r < loadedCount; r++) if (!gone.has(r)) order.push(r);
  for (let r = loadedCount; r < rows.length; r++) if (inserted.has(r)) order.push(r);
  const newLoaded = order.length;
  for (let r = loadedCount; r < rows.length; r++) if (!inserted.has(r)) order.push(r);
  const map = new Map(order.map((old, i) => [old, i]));
  const next: ChangeBuffer = emptyBuffer();
  for (const e of buf.edits) {
    if (updated.has(e.row) || inserted.has(e.row) || !map.has(e.row)) continue;
    next.edits.push({ ...e, row: map.get(e.row)! });
  }
  for (const r of buf.deleted) if (map.has(r)) next.deleted.add(map.get(r)!);
  for (const r of buf.added) if (!inserted.has(r) && map.has(r)) next.added.add(map.get(r)!);
  return { rows: order.map((r) => work[r]), from: order, loadedCount: newLoaded, buf: next };
}


// ---- Running a save -----------------------------------------------------

export interface SaveInput {
  engine: string;
  table: string;
  columns: string[];
  info: ColumnInfo[];
  rows: Row[];
  loadedCount: number;
  buf: ChangeBuffer;
  // The loaded rows' cells that show a byte value by its size, and the
  // bytes of the key cells among them.
  sizes?: ByteSizes;
  keyHex?: KeyHex;
}

export interface SaveMessages extends KeyMessages {
  // Added after a key problem: nothing was saved.
  rejected: string;
  noKeyNullDelete: string;
}

// One command call; the component adds the connection, database and table.
// A "check" reads, a "write" changes the table.
export interface SaveCall {
  command: string;
  args: Record<string, unknown>;
  kind: "check" | "write";
}

export type SaveAnswer = { ok: unknown } | { err: string };

export type SaveOutcome =
  // Nothing was written; `focus` is the cell at fault when there is one.
  | { kind: "unsaved"; message: string; focus?: { row: number; col: number } }
  // The first `done` steps were written: the grid takes `rows`,
  // `loadedCount` and `buf`. `failure` is the error of the step that
  // stopped the save; `reload` asks for the page again after a whole save:
  // deletes and inserts move rows, and the server may set columns of an
  // updated row itself (ON UPDATE, triggers).
  // `warnings` are what the back end said of the rows written (rows that
  // stay on one cluster node), each once.
  | { kind: "written"; rows: Row[]; from: number[]; loadedCount: number; buf: ChangeBuffer; done: number; lastDisplay: string | null; failure: string | null; reload: boolean; warnings: string[] };

// The warnings of a write's answer ({"rows": n, "warnings": [...]}); none for
// an answer that carries only a count.
export function answerWarnings(ok: unknown): string[] {
  const w = typeof ok === "object" && ok !== null ? (ok as { warnings?: unknown }).warnings : undefined;
  return Array.isArray(w) ? w.filter((x): x is string => typeof x === "string") : [];
}

// Yields the calls in order and takes each one's answer back through next().
export function* saveRun(input: SaveInput, m: SaveMessages): Generator<SaveCall, SaveOutcome, SaveAnswer> {
  const { engine, table, columns, info, rows, loadedCount, buf, sizes, keyHex } = input;
  const check = checkKeys(columns, info, rows, loadedCount, buf, m, keyHex);
  let problem = check.problem;
  if (!problem && check.ask.keys.length > 0) {
    const pkColumns = keyColumnIndexes(columns, info).map((c) => columns[c]);
    const found = yield { command: "existing_pk_values", args: { pkColumns, keys: check.ask.keys, ...(check.ask.hex ? { keysHex: check.ask.hex } : {}) }, kind: "check" };
    if ("err" in found) return { kind: "unsaved", message: found.err };
    problem = dbDuplicate(columns, info, check, found.ok as number[], m);
  }
  if (problem) return { kind: "unsaved", message: `${problem.message} ${m.rejected}`, focus: { row: problem.row, col: problem.col } };
  const plan = planSave(engine, table, columns, info, rows, loadedCount, buf, m.noKeyNullDelete, sizes, keyHex);
  if (plan.refused) return { kind: "unsaved", message: plan.refused };
  let done = 0;
  let failure: string | null = null;
  const warnings: string[] = [];
  for (const step of plan.steps) {
    const answer = yield { command: commandOf(step), args: { ...step.args }, kind: "write" };
    if ("err" in answer) {
      failure = answer.err;
      break;
    }
    for (const w of answerWarnings(answer.ok)) if (!warnings.includes(w)) warnings.push(w);
    done++;
  }
  // What went through is settled, so a second Save sends only the rest.
  const after = settleSave(rows, loadedCount, buf, plan.steps, done);
  return {
    kind: "written",
    ...after,
    done,
    lastDisplay: done > 0 ? plan.steps[done - 1].display : null,
    failure,
    reload: failure === null && done > 0,
    warnings,
  };
}

// Runs a generator of calls through `call`; a rejected call answers its text.
export async function runCalls<C, R>(run: Generator<C, R, SaveAnswer>, call: (c: C) => Promise<unknown>): Promise<R> {
  let step = run.next(undefined as unknown as SaveAnswer);
  while (!step.done) {
    let answer: SaveAnswer;
    try {
      answer = { ok: await call(step.value) };
    } catch (e) {
      answer = { err: serverErrorText(e) };
    }
    step = run.next(answer);
  }
  return step.value;
}
