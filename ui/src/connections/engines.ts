// Per-engine facts the connection screens draw from, and the small pure
// rules of the manager and editor (kept apart so they are tested alone).
import type { IconName } from "../shell/icons";
import type { Connection, PingAnswer } from "../store/types";

export type { PingAnswer };

export const DB_TYPES = ["mysql", "mariadb", "postgres", "sqlite", "mssql"] as const;
export type DbType = (typeof DB_TYPES)[number];

export const DEFAULT_PORTS: Record<DbType, number> = { mysql: 3306, mariadb: 3306, postgres: 5432, sqlite: 0, mssql: 1433 };
export const ENGINE_LABELS: Record<DbType, string> = {
  mysql: "MySQL",
  mariadb: "MariaDB",
  postgres: "PostgreSQL",
  sqlite: "SQLite",
  mssql: "SQL Server",
};
export const ENGINE_ICONS: Record<DbType, IconName> = {
  mysql: "database",
  mariadb: "database",
  postgres: "database",
  sqlite: "hard-drive",
  mssql: "windows",
};
export const ENGINE_COLORS: Record<DbType, string> = {
  mysql: "#2196f3",
  mariadb: "#c0392b",
  postgres: "#336791",
  sqlite: "#7f8c8d",
  mssql: "#0078d4",
};
export const CARD_COLORS = ["", "#e44", "#e84", "#8c4", "#4a8", "#48e", "#a4e", "#e4a"];

export function isDbType(v: unknown): v is DbType {
  return typeof v === "string" && (DB_TYPES as readonly string[]).includes(v);
}

export function engineLabel(dbType: unknown): string {
  return isDbType(dbType) ? ENGINE_LABELS[dbType] : String(dbType ?? "");
}

export function newProfile(): Partial<Connection> {
  return { db_type: "mysql", host: "localhost", port: 3306, username: "root", password: "" };
}

export interface SslConfig {
  enabled: boolean;
  mode: string;
  accept_invalid_certs: boolean;
  ca_cert?: string;
  client_cert?: string;
  client_key?: string;
}
export interface HttpTunnelConfig {
  enabled: boolean;
  url: string;
  key: string;
  php_time_limit?: string;
  php_memory_limit?: string;
}
export const SSL_DEFAULTS: SslConfig = { enabled: false, mode: "prefer", accept_invalid_certs: false };
export const HTTP_DEFAULTS: HttpTunnelConfig = { enabled: false, url: "", key: "" };

type Form = Partial<Connection>;
const obj = (v: unknown): Record<string, unknown> | undefined =>
  v && typeof v === "object" ? (v as Record<string, unknown>) : undefined;

// Host and user a new profile of each engine starts with; SQLite's host is
// the database file, which has no default.
export const DEFAULT_HOSTS: Record<DbType, string> = { mysql: "localhost", mariadb: "localhost", postgres: "localhost", sqlite: "", mssql: "localhost" };
export const DEFAULT_USERS: Record<DbType, string> = { mysql: "root", mariadb: "root", postgres: "postgres", sqlite: "", mssql: "sa" };

// Changing the engine resets the port and, off MariaDB, turns the HTTP
// tunnel off so a MySQL profile never keeps a tunnel it cannot use. Host and
// user follow the new engine while they still hold the old engine's
// defaults (or nothing); what the user typed stays, except across SQLite,
// where the host field changes meaning between server and file.
export function changeDbType(form: Form, dbType: DbType, tab: string): { form: Form; tab: string } {
  const old: DbType = isDbType(form.db_type) ? form.db_type : "mysql";
  const next: Form = { ...form, db_type: dbType, port: DEFAULT_PORTS[dbType] };
  const untouched = (v: unknown, def: string) => v === undefined || v === null || v === "" || v === def;
  const acrossFiles = (old === "sqlite") !== (dbType === "sqlite");
  if (acrossFiles || untouched(form.host, DEFAULT_HOSTS[old])) next.host = DEFAULT_HOSTS[dbType];
  if (acrossFiles || untouched(form.username, DEFAULT_USERS[old])) next.username = DEFAULT_USERS[dbType];
  let nextTab = tab;
  if (dbType !== "mariadb") {
    const http = obj(form.http_tunnel);
    if (http) next.http_tunnel = { ...http, enabled: false };
    if (tab === "http") nextTab = "basic";
  }
  return { form: next, tab: nextTab };
}

// SSH and the HTTP tunnel exclude each other: enabling one disables the other.
export function setSshEnabled(form: Form, enabled: boolean): Form {
  const next: Form = { ...form, ssh: { ...(obj(form.ssh) ?? {}), enabled } };
  const http = obj(form.http_tunnel);
  if (enabled && http?.enabled) next.http_tunnel = { ...http, enabled: false };
  return next;
}

export function setHttpEnabled(form: Form, enabled: boolean): Form {
  const next: Form = { ...form, http_tunnel: { ...HTTP_DEFAULTS, ...(obj(form.http_tunnel) ?? {}), enabled } };
  const ssh = obj(form.ssh);
  if (enabled && ssh?.enabled) next.ssh = { ...ssh, enabled: false };
  return next;
}

// A key path pasted from a file manager often comes quoted.
export function cleanKeyPath(text: string): string {
  let s = text.trim();
  if (s.startsWith('"') || s.startsWith("'")) s = s.slice(1);
  if (s.endsWith('"') || s.endsWith("'")) s = s.slice(0, -1);
  return s;
}

export function timezoneLabel(minutes: number): string {
  const sign = minutes >= 0 ? "+" : "-";
  const abs = Math.abs(Math.trunc(minutes));
  const two = (n: number) => String(n).padStart(2, "0");
  return `UTC${sign}${two(Math.floor(abs / 60))}:${two(abs % 60)}`;
}

export function readWholeNumber(text: string): number {
  const n = parseInt(text, 10);
  return Number.isFinite(n) ? n : 0;
}

export function groupsOf(list: Connection[]): string[] {
  const out: string[] = [];
  for (const c of list) {
    const g = typeof c.group === "string" ? c.group : "";
    if (g && !out.includes(g)) out.push(g);
  }
  return out;
}

export function profileShown(c: Connection, search: string, group: string | null): boolean {
  const q = search.toLowerCase();
  if (q) {
    const fields = [c.name, c.host, c.username, c.group, engineLabel(c.db_type)];
    if (!fields.some((f) => typeof f === "string" && f.toLowerCase().includes(q))) return false;
  }
  return group === null || (typeof c.group === "string" ? c.group : "") === group;
}

export interface Section {
  group: string;
  profiles: Connection[];
}

// Ungrouped profiles first, then groups in order of first appearance; empty
// sections are left out.
export function sections(list: Connection[], search: string, group: string | null): Section[] {
  const shown = list.filter((c) => profileShown(c, search, group));
  const order = ["", ...groupsOf(list)];
  return order
    .map((g) => ({ group: g, profiles: shown.filter((c) => (typeof c.group === "string" ? c.group : "") === g) }))
    .filter((s) => s.profiles.length > 0);
}

export function pingSummary(a: PingAnswer): string {
  const mark = (b: boolean) => (b ? "✓" : "✗");
  return `PHP ${a.php} · mysqli ${mark(a.mysqli)} · openssl ${mark(a.openssl)} · max_execution_time ${a.max_execution_time}s · memory_limit ${a.memory_limit} · post_max_size ${a.post_max_size}`;
}

export function refusedLimits(a: PingAnswer): string[] {
  const out: string[] = [];
  const rt = a.requested_time_limit ?? "";
  if (rt !== "" && String(rt) !== String(a.max_execution_time)) out.push(`max_execution_time ${rt} → ${a.max_execution_time}`);
  const rm = a.requested_memory_limit ?? "";
  if (rm !== "" && rm.toUpperCase() !== String(a.memory_limit).toUpperCase())
    out.push(`memory_limit ${rm} → ${a.memory_limit}`);
  return out;
}
