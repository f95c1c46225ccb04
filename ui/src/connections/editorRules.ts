// Pure rules of the connection editor: which tabs show, when the profile can
// be saved, what a connection URL, a limit field or an endpoint check does to
// the form. The editor's parts draw these and dispatch the changes.
import { isConnectionRefused, serverErrorText } from "../shell/errorText";
import type { Connection, PingAnswer } from "../store/types";
import { fill, type TextKey } from "../texts";
import type { ParsedConnection } from "./connectionString";
import { pingSummary, refusedLimits } from "./engines";

export type Form = Partial<Connection>;
export type Tx = (key: string) => string;

export const rec = (v: unknown): Record<string, unknown> => (v && typeof v === "object" ? (v as Record<string, unknown>) : {});

// An emptied optional field leaves the profile without the value.
export const orAbsent = (s: string) => (s === "" ? undefined : s);

// The tab bar: the HTTP tunnel is offered on MariaDB only.
export function editorTabs(dbType: string): [string, string][] {
  return [
    ["basic", "connMgrTabBasic"],
    ["ssl", "connMgrTabSsl"],
    ["ssh", "connMgrTabSsh"],
    ...(dbType === "mariadb" ? ([["http", "connMgrTabHttp"]] as [string, string][]) : []),
  ];
}

export const nameGiven = (form: Form) => String(form.name ?? "").trim() !== "";

export const canSave = (form: Form, saving: boolean) => nameGiven(form) && !!form.db_type && !saving;

// What a read connection URL changes. A SQLite URL names only the file; any
// other URL replaces the server fields and clears a database it does not name.
export function connectionStringPatch(parsed: ParsedConnection): Form {
  if (parsed.db_type === "sqlite") return { db_type: "sqlite", host: parsed.host };
  return { ...parsed, database: parsed.database };
}

// Each level's name and description keys, spelled whole so the text table's
// test finds them read.
export const SSL_MODE_KEYS: Record<string, { name: TextKey; desc: TextKey }> = {
  disable: { name: "sslDisable", desc: "sslDisableDesc" },
  prefer: { name: "sslPrefer", desc: "sslPreferDesc" },
  require: { name: "sslRequire", desc: "sslRequireDesc" },
  "verify-ca": { name: "sslVerifyCa", desc: "sslVerifyCaDesc" },
  "verify-full": { name: "sslVerifyFull", desc: "sslVerifyFullDesc" },
};

// SQL Server is offered no CA-only level.
export function sslModes(dbType: string): string[] {
  return Object.keys(SSL_MODE_KEYS).filter((m) => dbType !== "mssql" || m !== "verify-ca");
}

// The PHP limits as the endpoint script takes them: seconds as digits only,
// memory as an upper-case size like 256M.
export const phpTimeLimit = (text: string) => orAbsent(text.replace(/\D/g, ""));
export const phpMemoryLimit = (text: string) => orAbsent(text.trim().toUpperCase());

export const plainHttp = (url: string) => url !== "" && !url.toLowerCase().startsWith("https://");

export interface CheckBox {
  ok: boolean;
  text: string;
  warn?: string;
}

// What the endpoint check shows: an endpoint older than this program fails,
// limits the host would not raise are a warning under a passed check.
export function pingOutcome(a: PingAnswer, tx: Tx): CheckBox {
  const summary = pingSummary(a);
  if (a.protocol < a.app_protocol) {
    const msg = fill(tx("connMgrHttpOutdated"), { protocol: String(a.protocol), expected: String(a.app_protocol) });
    return { ok: false, text: `${msg}\n${summary}` };
  }
  const refused = refusedLimits(a);
  return { ok: true, text: summary, warn: refused.length ? `⚠ ${fill(tx("connMgrHttpLimitRefused"), { limits: refused.join(", ") })}` : undefined };
}

// A failed connection test in the user's words: a refused TCP connection
// is named as such, before the driver's own text.
export function connectionFailureText(e: unknown, c: Connection, refusedText: string): string {
  const text = serverErrorText(e);
  if (c.db_type === "sqlite" || !isConnectionRefused(text)) return text;
  return `${fill(refusedText, { address: `${c.host}:${c.port}` })}\n${text}`;
}
