// Screen rules of the privilege manager and user management: keys of users
// and scopes, which rows the grid shows, local edits of privilege sets and
// the changes they make. Pure.
import type { PrivilegeChange, UserRecord } from "../api/admin";
import { quoteText } from "../sql/quote";
import { quoteName } from "../sql/quote";

export interface Scope {
  database: string | null;
  schema: string | null;
  table: string | null;
}

export type ScopeKind = "global" | "database" | "schema" | "table";
export type PrivMap = Record<string, string[]>;
export type ScopeMaps = Record<string, PrivMap>;

export const GLOBAL: Scope = { database: null, schema: null, table: null };

export const userKey = (user: string, host: string) => `${user}\0${host}`;
export const splitUserKey = (key: string) => {
  const at = key.indexOf("\0");
  return { user: key.slice(0, at), host: key.slice(at + 1) };
};

export const scopeKey = (s: Scope) => [s.database ?? "", s.schema ?? "", s.table ?? ""].join("\0");
export function scopeOfKey(key: string): Scope {
  const [d, s, t] = key.split("\0");
  return { database: d || null, schema: s || null, table: t || null };
}

export const scopeKind = (s: Scope): ScopeKind => (s.table !== null ? "table" : s.schema !== null ? "schema" : s.database !== null ? "database" : "global");

export const privilegeEngine = (dbType: string) => (dbType === "postgres" ? "postgres" : "mysql");

export const supportsAccounts = (dbType: string | undefined) => dbType === "mysql" || dbType === "mariadb" || dbType === "postgres";

const ROLE_LABELS: Record<string, string> = {
  BYPASSRLS: "Bypass RLS",
  CREATEDB: "Create DB",
  CREATEROLE: "Create Role",
  INHERIT: "Inherit",
  LOGIN: "Can Login",
  REPLICATION: "Replication",
  SUPERUSER: "Superuser",
};

export function privilegeLabel(name: string, roleAttributes: boolean): string {
  if (roleAttributes && ROLE_LABELS[name]) return ROLE_LABELS[name];
  return name
    .toLowerCase()
    .split(" ")
    .map((w) => (w ? w[0].toUpperCase() + w.slice(1) : w))
    .join(" ");
}

export function privMapOf(list: Array<{ user: string; host: string; privileges: string[] }>): PrivMap {
  const out: PrivMap = {};
  for (const p of list) out[userKey(p.user, p.host)] = p.privileges;
  return out;
}

// Kept in the order of the scope kind's list and restricted to it.
export const inOrder = (names: Iterable<string>, list: string[]) => {
  const set = new Set(names);
  return list.filter((n) => set.has(n));
};

export function gridRows(users: UserRecord[], loaded: PrivMap | undefined, edited: PrivMap | undefined, added: string[], showAll: boolean, global: boolean): string[] {
  const all = users.map((u) => userKey(u.user, u.host));
  if (showAll || global) return all;
  const inScope = new Set<string>(added);
  for (const m of [loaded ?? {}, edited ?? {}]) for (const [k, v] of Object.entries(m)) if (v.length > 0) inScope.add(k);
  return [...all.filter((k) => inScope.has(k)), ...[...inScope].filter((k) => !all.includes(k))];
}

export function toggleCell(edited: PrivMap, user: string, priv: string, list: string[]): PrivMap {
  const have = new Set(edited[user] ?? []);
  if (have.has(priv)) have.delete(priv);
  else have.add(priv);
  return { ...edited, [user]: inOrder(have, list) };
}

// All shown users have it: it goes from all of them; else all get it.
export function toggleColumn(edited: PrivMap, shown: string[], priv: string, list: string[]): PrivMap {
  const everyone = shown.every((u) => (edited[u] ?? []).includes(priv));
  const out = { ...edited };
  for (const u of shown) {
    const have = new Set(out[u] ?? []);
    if (everyone) have.delete(priv);
    else have.add(priv);
    out[u] = inOrder(have, list);
  }
  return out;
}

export function toggleRow(edited: PrivMap, user: string, list: string[]): PrivMap {
  const have = edited[user] ?? [];
  const full = list.every((p) => have.includes(p));
  return { ...edited, [user]: full ? [] : [...list] };
}

export function computeChanges(loaded: ScopeMaps, edited: ScopeMaps): PrivilegeChange[] {
  const out: PrivilegeChange[] = [];
  for (const [sk, editedMap] of Object.entries(edited)) {
    const loadedMap = loaded[sk] ?? {};
    const scope = scopeOfKey(sk);
    const keys = [...new Set([...Object.keys(loadedMap), ...Object.keys(editedMap)])];
    for (const k of keys) {
      const was = loadedMap[k] ?? [];
      const now = editedMap[k] ?? was;
      const grant = now.filter((p) => !was.includes(p));
      const revoke = was.filter((p) => !now.includes(p));
      if (grant.length === 0 && revoke.length === 0) continue;
      const { user, host } = splitUserKey(k);
      out.push({ username: user, host, ...scope, grant, revoke, held: now });
    }
  }
  return out;
}

export const cellChanged = (loaded: PrivMap | undefined, edited: PrivMap | undefined, user: string, priv: string) =>
  (loaded?.[user] ?? []).includes(priv) !== (edited?.[user] ?? loaded?.[user] ?? []).includes(priv);

export const userLabel = (dbType: string, user: string, host: string) => (dbType === "postgres" ? user : `'${user}'@'${host}'`);

export const gridName = (dbType: string, user: string, host: string) => (dbType === "postgres" ? user : `\`${user}\`@\`${host}\``);

export function scopeLabel(s: Scope, profileName: string, dbType: string, roleAttributesText: string): string {
  if (scopeKind(s) === "global") return dbType === "postgres" ? `${profileName} (${roleAttributesText})` : `${profileName} (*.*)`;
  return [s.database, s.schema, s.table].filter((x) => x !== null).join(".");
}

// The host a new account is created with: "%" when left blank; PostgreSQL
// roles have none and send the form's default unchanged.
export const newUserHost = (dbType: string, typed: string) => (dbType === "postgres" ? "%" : typed.trim() || "%");

// The statements of user management as the back end writes them; the
// password is never shown.
const account = (user: string, host: string) => `${quoteText("mysql", user)}@${quoteText("mysql", host)}`;
const pgRole = (name: string) => quoteName("postgres", name);

export const createUserSql = (dbType: string, user: string, host: string, withPassword: boolean) =>
  dbType === "postgres" ? `CREATE ROLE ${pgRole(user)} LOGIN${withPassword ? " PASSWORD '••••'" : ""}` : `CREATE USER ${account(user, host)} IDENTIFIED BY '••••'`;

export const dropUserSql = (dbType: string, user: string, host: string) => (dbType === "postgres" ? `DROP ROLE ${pgRole(user)}` : `DROP USER ${account(user, host)}`);

// Where the user asked for from the user list lands in the current scope:
// its row when it is shown, else the selector, ready to be added.
export function pickUserIn(user: string, rows: string[], notShown: string[]): { row: string | null; picked: string } {
  if (rows.includes(user)) return { row: user, picked: "" };
  return { row: null, picked: notShown.includes(user) ? user : "" };
}
