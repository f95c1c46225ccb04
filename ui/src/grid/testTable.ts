// A three-row page of a small keyed table, shared by the grid rule tests.
import type { ColumnInfo, Row } from "./rules";

export const cols = ["id", "name", "note"];
export const pkInfo: ColumnInfo[] = [
  { name: "id", col_type: "int", primary_key: true },
  { name: "name", col_type: "text", primary_key: false },
  { name: "note", col_type: "text", primary_key: false },
];
export const pkInfoOf = (names: string[], pk: string): ColumnInfo[] => names.map((name) => ({ name, col_type: "text", primary_key: name === pk }));
export const noPk = pkInfo.map((c) => ({ ...c, primary_key: false }));
export const page = (): Row[] => [["1", "a", null], ["2", "b", "x"], ["3", "c", "y"]];
export const msgs = { pkEmpty: "empty {column} row {row}", pkDupOnPage: "dup {value} in {column}", pkDupInDb: "db {value} in {column}" };