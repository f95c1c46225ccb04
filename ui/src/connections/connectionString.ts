// Reads a connection URL into the editor's fields; answers null for anything
// it cannot read so the editor can refuse it without touching the form.
import { DEFAULT_PORTS, type DbType } from "./engines";

export interface ParsedConnection {
  db_type: DbType;
  host: string;
  port?: number;
  username?: string;
  password?: string;
  database?: string;
}

const SCHEMES: Record<string, DbType> = {
  mysql: "mysql",
  mariadb: "mariadb",
  postgres: "postgres",
  postgresql: "postgres",
  sqlite: "sqlite",
  sqlserver: "mssql",
  mssql: "mssql",
};

function decode(s: string): string | null {
  try {
    return decodeURIComponent(s);
  } catch {
    return null;
  }
}

export function parseConnectionString(text: string): ParsedConnection | null {
  const m = /^(mysql|mariadb|postgres|postgresql|sqlite|sqlserver|mssql):\/\/(.+)$/is.exec(text.trim());
  if (!m) return null;
  const dbType = SCHEMES[m[1].toLowerCase()];
  const rest = m[2];
  if (dbType === "sqlite") {
    const q = rest.indexOf("?");
    return { db_type: "sqlite", host: q < 0 ? rest : rest.slice(0, q) };
  }
  const at = rest.lastIndexOf("@");
  if (at < 0) return null;
  const userPart = rest.slice(0, at);
  const serverPart = rest.slice(at + 1);

  const colon = userPart.indexOf(":");
  const username = decode(colon < 0 ? userPart : userPart.slice(0, colon));
  const password = colon < 0 ? "" : decode(userPart.slice(colon + 1));
  if (username === null || password === null) return null;

  const slash = serverPart.indexOf("/");
  const address = slash < 0 ? serverPart : serverPart.slice(0, slash);
  let database: string | undefined;
  if (slash >= 0) {
    const path = serverPart.slice(slash + 1);
    const q = path.indexOf("?");
    const name = q < 0 ? path : path.slice(0, q);
    if (name) database = name;
  }

  let host = address;
  let port = DEFAULT_PORTS[dbType];
  const pc = address.lastIndexOf(":");
  if (pc >= 0) {
    const digits = /^\d+/.exec(address.slice(pc + 1));
    if (digits) {
      port = Number(digits[0]);
      host = address.slice(0, pc);
    }
  }
  return { db_type: dbType, host, port, username, password, database };
}
