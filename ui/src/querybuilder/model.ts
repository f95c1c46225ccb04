// The builder's model: tables on the canvas, the links between their
// columns and the clauses of the lower panel. Plain data; the writer turns
// it into SQL and the reader turns SQL back into a description of it.
import type { ColumnInfo } from "../api/catalog";

export type Dialect = "mysql" | "postgres" | "sqlite" | "mssql";
export type JoinType = "INNER" | "LEFT" | "RIGHT" | "FULL";
export type Conjunction = "AND" | "OR";
export type Direction = "ASC" | "DESC";

export const JOIN_TYPES: readonly JoinType[] = ["INNER", "LEFT", "RIGHT", "FULL"];
export const OPERATORS = ["=", "!=", ">", "<", ">=", "<=", "LIKE", "IS NULL", "IS NOT NULL", "IN"] as const;
export type Operator = (typeof OPERATORS)[number];

export interface CanvasTable {
  id: string;
  name: string;
  columns: ColumnInfo[];
  x: number;
  y: number;
}

export interface Join {
  id: string;
  fromTableId: string;
  fromColumn: string;
  toTableId: string;
  toColumn: string;
  joinType: JoinType;
}

export interface SelectedColumn {
  tableId: string;
  column: string;
}

export interface Condition {
  id: string;
  tableId: string;
  column: string;
  op: Operator;
  value: string;
  conjunction: Conjunction;
}

export interface OrderEntry {
  tableId: string;
  column: string;
  dir: Direction;
}

export interface GroupEntry {
  tableId: string;
  column: string;
}

export interface BuilderModel {
  tables: CanvasTable[];
  joins: Join[];
  selected: SelectedColumn[];
  conditions: Condition[];
  orderBy: OrderEntry[];
  groupBy: GroupEntry[];
  limit: number | null;
  distinct: boolean;
}

export const emptyModel = (): BuilderModel => ({
  tables: [],
  joins: [],
  selected: [],
  conditions: [],
  orderBy: [],
  groupBy: [],
  limit: 100,
  distinct: false,
});

// The writer's dialect of a profile's engine.
export const dialectOf = (dbType: string | undefined): Dialect =>
  dbType === "postgres" || dbType === "mssql" || dbType === "sqlite" ? dbType : "mysql";
