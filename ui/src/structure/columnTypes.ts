// The column-type vocabulary the screens share: per-engine type lists with
// the server versions that bring a type, the reading of a server's version
// text, and the splitting and joining of a type text such as
// "decimal(10,2)". Pure, except the version cache at the end, which keeps
// one request per profile for the whole page.
import { getServerVersion } from "../api/structure";
import type { Connection } from "../store/types";

export type Flavor = "mysql" | "mariadb" | "postgres" | "sqlite" | "mssql" | "unknown";

export interface ServerVersion {
  flavor: Flavor;
  num: number;
  text: string;
}

export const versionNumber = (major: number, minor: number, patch: number) => major * 10000 + minor * 100 + patch;

// Minimum versions per flavor; a missing entry means the flavor never has it.
export const TYPE_VERSION_GATES: Record<string, { mysql?: number; mariadb?: number }> = {
  JSON: { mysql: versionNumber(5, 7, 8), mariadb: versionNumber(10, 2, 7) },
  INET6: { mariadb: versionNumber(10, 5, 0) },
  UUID: { mariadb: versionNumber(10, 7, 0) },
  INET4: { mariadb: versionNumber(10, 10, 0) },
  VECTOR: { mysql: versionNumber(9, 0, 0), mariadb: versionNumber(11, 7, 0) },
  XMLTYPE: { mariadb: versionNumber(12, 3, 0) },
};

export const TYPES_WITHOUT_LENGTH = new Set([
  "TEXT", "TINYTEXT", "MEDIUMTEXT", "LONGTEXT", "DATE", "TIME", "DATETIME", "TIMESTAMP", "YEAR", "JSON",
  "BLOB", "TINYBLOB", "MEDIUMBLOB", "LONGBLOB", "BOOLEAN", "BOOL", "SERIAL", "UUID", "INET4", "INET6", "XMLTYPE",
]);

export const TYPES_WITH_DECIMALS = new Set(["DECIMAL", "NUMERIC", "FLOAT", "DOUBLE", "REAL"]);

export interface TypeGroup {
  label: string;
  types: string[];
}

const POSTGRES_GROUPS: TypeGroup[] = [
  { label: "Numeric", types: ["SMALLINT", "INTEGER", "BIGINT", "DECIMAL", "NUMERIC", "REAL", "DOUBLE PRECISION", "SERIAL", "BIGSERIAL", "SMALLSERIAL"] },
  { label: "Text", types: ["VARCHAR", "CHAR", "TEXT", "BYTEA"] },
  { label: "Date/Time", types: ["DATE", "TIME", "TIMESTAMP", "TIMESTAMPTZ", "INTERVAL"] },
  { label: "Boolean", types: ["BOOLEAN"] },
  { label: "JSON", types: ["JSON", "JSONB"] },
  { label: "Other", types: ["UUID", "INET", "CIDR", "MACADDR", "XML", "BIT", "VARBIT", "MONEY", "OID"] },
];

const SQLITE_GROUPS: TypeGroup[] = [
  { label: "Numeric", types: ["INTEGER", "REAL", "NUMERIC"] },
  { label: "Text", types: ["TEXT", "BLOB"] },
];

const MYSQL_GROUPS: TypeGroup[] = [
  { label: "Integer", types: ["TINYINT", "SMALLINT", "MEDIUMINT", "INT", "BIGINT"] },
  { label: "Decimal", types: ["DECIMAL", "NUMERIC", "FLOAT", "DOUBLE"] },
  { label: "String", types: ["VARCHAR", "CHAR", "TINYTEXT", "TEXT", "MEDIUMTEXT", "LONGTEXT", "XMLTYPE"] },
  { label: "Binary", types: ["BINARY", "VARBINARY", "TINYBLOB", "BLOB", "MEDIUMBLOB", "LONGBLOB"] },
  { label: "Date/Time", types: ["DATE", "TIME", "DATETIME", "TIMESTAMP", "YEAR"] },
  { label: "Network / ID", types: ["UUID", "INET4", "INET6"] },
  { label: "Vector", types: ["VECTOR"] },
  { label: "Other", types: ["BOOLEAN", "BIT", "JSON", "ENUM", "SET"] },
];

export function parseServerVersion(text: string | undefined | null, dbType?: string): ServerVersion {
  const raw = text ?? "";
  const lower = raw.toLowerCase();
  let flavor: Flavor;
  if (lower.includes("mariadb")) flavor = "mariadb";
  else if (lower.includes("postgres")) flavor = "postgres";
  else if (lower.includes("sqlite")) flavor = "sqlite";
  else if (lower.includes("sql server")) flavor = "mssql";
  else if (raw !== "") flavor = "mysql";
  else {
    const t = (dbType ?? "").toLowerCase();
    flavor = t === "mariadb" || t === "mysql" || t === "sqlite" || t === "mssql" ? t : t === "postgres" || t === "postgresql" ? "postgres" : "unknown";
  }
  // MariaDB behind the MySQL replication prefix: "5.5.5-10.11.2-MariaDB".
  const body = raw.replace(/^5\.5\.5-(?=\d+\.\d+)/, "");
  const m = /(\d+)\.(\d+)(?:\.(\d+))?/.exec(body);
  if (!m) return { flavor, num: 0, text: "" };
  const [major, minor, patch] = [Number(m[1]), Number(m[2]), Number(m[3] ?? 0)];
  return { flavor, num: versionNumber(major, minor, patch), text: `${major}.${minor}.${patch}` };
}

// Without a known version only JSON is offered of the gated types: every
// server of the family still in use has it.
export function isTypeAvailable(type: string, v: ServerVersion): boolean {
  const gate = TYPE_VERSION_GATES[type.toUpperCase()];
  if (!gate) return true;
  if (v.num === 0) return type.toUpperCase() === "JSON";
  const need = v.flavor === "mariadb" ? gate.mariadb : gate.mysql;
  return need !== undefined && v.num >= need;
}

export function typeGroupsFor(dbType: string | undefined, versionText: string | undefined | null): TypeGroup[] {
  const t = (dbType ?? "mysql").toLowerCase();
  if (t === "postgresql" || t === "postgres") return POSTGRES_GROUPS;
  if (t === "sqlite") return SQLITE_GROUPS;
  const v = parseServerVersion(versionText, t);
  return MYSQL_GROUPS.map((g) => ({ label: g.label, types: g.types.filter((x) => isTypeAvailable(x, v)) })).filter((g) => g.types.length > 0);
}

export interface ColumnTypeParts {
  base: string;
  length: string;
  decimals: string;
}

// PostgreSQL names some types in several words; read only by their first
// word, "character varying(10)" would come back as CHAR(10).
const LONG_NAMES: Array<[RegExp, string]> = [
  [/^character\s+varying\b/i, "VARCHAR"],
  [/^bit\s+varying\b/i, "VARBIT"],
  [/^character\b/i, "CHAR"],
  [/^timestamp(\s*\(\s*\d+\s*\))?\s+with\s+time\s+zone\b/i, "TIMESTAMPTZ$1"],
  [/^timestamp(\s*\(\s*\d+\s*\))?\s+without\s+time\s+zone\b/i, "TIMESTAMP$1"],
  [/^time(\s*\(\s*\d+\s*\))?\s+without\s+time\s+zone\b/i, "TIME$1"],
];

// What follows the closing parenthesis (unsigned, zerofill, ...) is not kept.
export function parseColumnType(typeText: string): ColumnTypeParts {
  let text = typeText;
  for (const [re, short] of LONG_NAMES) if (re.test(text)) text = text.replace(re, short);
  const m = /^([A-Za-z_]+)\s*(?:\(\s*(\d*)\s*(?:,\s*(\d*)\s*)?\))?/.exec(text);
  if (!m) return { base: typeText, length: "", decimals: "" };
  return { base: m[1].toUpperCase(), length: m[2] ?? "", decimals: m[3] ?? "" };
}

export function composeColumnType(base: string, length: string, decimals: string): string {
  const b = base.trim().toUpperCase();
  const len = length.trim();
  const dec = decimals.trim();
  if (len === "" || TYPES_WITHOUT_LENGTH.has(b)) return b;
  if (dec !== "" && TYPES_WITH_DECIMALS.has(b)) return `${b}(${len},${dec})`;
  return `${b}(${len})`;
}

const NUMERIC_TYPES = new Set(["TINYINT", "SMALLINT", "MEDIUMINT", "INT", "INTEGER", "BIGINT", "DECIMAL", "NUMERIC", "FLOAT", "DOUBLE", "REAL"]);

// A new base, length or decimals for a column whose type text is `typeText`.
// The server takes the type text as it stands, so a numeric type keeps the
// UNSIGNED and ZEROFILL words the old text has: the column stays as it shows.
export function retypeColumn(typeText: string, base: string, length: string, decimals: string): string {
  const out = composeColumnType(base, length, decimals);
  if (!NUMERIC_TYPES.has(parseColumnType(out).base)) return out;
  const words = typeText.replace(/\([^)]*\)/g, " ").trim().split(/\s+/).slice(1);
  const kept = words.filter((w) => /^(unsigned|zerofill)$/i.test(w));
  return kept.length ? `${out} ${kept.join(" ")}` : out;
}

// The server-version cache: one pending or finished request per profile key.

export const connectionVersionKey = (c: Pick<Connection, "id" | "host" | "port" | "username">) =>
  [c.id, c.host, c.port, c.username].join("|");

const versions = new Map<string, Promise<string>>();

// A failed request leaves no entry, so the next caller asks again; the
// failure itself reads as an unknown version.
export function fetchServerVersion(conn: Connection, ask: (c: Connection) => Promise<string> = getServerVersion): Promise<string> {
  const key = connectionVersionKey(conn);
  const known = versions.get(key);
  if (known) return known;
  const p = ask(conn).catch(() => {
    versions.delete(key);
    return "";
  });
  versions.set(key, p);
  return p;
}
