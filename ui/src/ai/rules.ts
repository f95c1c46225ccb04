// Screen rules of the AI assistant: the AI connection form, the tables a
// question is about, the chat messages sent to the provider, the preview of
// that request and the SQL taken out of an answer. Pure functions; the
// panel supplies the catalog and query calls.
import type { ColumnInfo } from "../api/catalog";
import type { AiMessage } from "../api/assistant";
import type { QueryResult } from "../api/query";
import type { Texts } from "../texts";
import { fill } from "../texts/fill";

export type AiApiType = "openai" | "anthropic" | "gemini";
export const AI_API_TYPES: readonly AiApiType[] = ["openai", "anthropic", "gemini"];

export const AI_PROVIDER_LABELS: Record<AiApiType, string> = {
  openai: "OpenAI-compatible (OpenAI, Ollama, LM Studio, OpenRouter…)",
  anthropic: "Anthropic (Claude API)",
  gemini: "Google Gemini",
};

export const AI_DEFAULT_MODELS: Record<AiApiType, string> = {
  openai: "gpt-4o",
  anthropic: "claude-sonnet-4-6",
  gemini: "gemini-1.5-pro",
};

export const AI_URL_HINTS: Record<AiApiType, string> = {
  openai: "https://api.openai.com/v1  ili  http://localhost:11434/v1",
  anthropic: "https://api.anthropic.com/v1",
  gemini: "https://generativelanguage.googleapis.com/v1beta",
};

export const AI_DEFAULT_SYSTEM_PROMPT =
  "You are a SQL expert assistant. When asked to write or modify SQL, respond with valid SQL code only, wrapped in a ```sql code block. Keep explanations brief.";

// The form of one AI connection as the settings tab edits it.
export interface AiConnectionForm {
  id: string;
  name: string;
  baseUrl: string;
  apiType: AiApiType;
  username: string;
  token: string;
  model: string;
  systemPrompt: string;
  sendSchema: boolean;
  sendDataSample: boolean;
}

// The hint as the form shows it: the OpenAI one names two addresses with a
// word between them, which the text table writes in each language.
export const urlHintText = (t: Texts, type: AiApiType): string => (type === "openai" ? t.aiOpenAiUrlPh : AI_URL_HINTS[type]);

// The first alternative of a URL hint: the text before its first double space.
export function hintUrl(type: AiApiType): string {
  const hint = AI_URL_HINTS[type];
  const at = hint.indexOf("  ");
  return at < 0 ? hint : hint.slice(0, at);
}

export function newAiConnection(): AiConnectionForm {
  return {
    id: "",
    name: "",
    baseUrl: hintUrl("openai"),
    apiType: "openai",
    username: "",
    token: "",
    model: AI_DEFAULT_MODELS.openai,
    systemPrompt: AI_DEFAULT_SYSTEM_PROMPT,
    sendSchema: true,
    sendDataSample: false,
  };
}

function apiTypeOf(v: unknown): AiApiType {
  return AI_API_TYPES.includes(v as AiApiType) ? (v as AiApiType) : "openai";
}

const textOf = (v: unknown) => (typeof v === "string" ? v : "");

// A stored record read as a form; a field of the wrong type reads as its
// default, so a hand-edited file cannot break the editor.
export function formOf(c: { id: string; [f: string]: unknown }): AiConnectionForm {
  return {
    id: c.id,
    name: textOf(c.name),
    baseUrl: textOf(c.baseUrl),
    apiType: apiTypeOf(c.apiType),
    username: textOf(c.username),
    token: textOf(c.token),
    model: textOf(c.model),
    systemPrompt: typeof c.systemPrompt === "string" ? c.systemPrompt : "",
    sendSchema: c.sendSchema !== false,
    sendDataSample: c.sendDataSample === true,
  };
}

// Choosing a provider overwrites what was typed for its address, model and prompt.
export function withApiType(form: AiConnectionForm, type: AiApiType): AiConnectionForm {
  return { ...form, apiType: type, baseUrl: hintUrl(type), model: AI_DEFAULT_MODELS[type], systemPrompt: AI_DEFAULT_SYSTEM_PROMPT };
}

// The editor never shows a saved key again: editing starts with an empty
// key field, and an empty field keeps the key already saved.
export function editFormOf(c: { id: string; [f: string]: unknown }): AiConnectionForm {
  return { ...formOf(c), token: "" };
}

export function canSaveAiConnection(form: AiConnectionForm, savedToken = ""): boolean {
  return form.name.trim() !== "" && form.baseUrl.trim() !== "" && (form.token.trim() !== "" || savedToken.trim() !== "");
}

// The record to store: a new one gets `newId`; an empty key field keeps the saved key.
export function recordToSave(form: AiConnectionForm, savedToken: string, newId: () => string): AiConnectionForm {
  return { ...form, id: form.id || newId(), token: form.token.trim() === "" ? savedToken : form.token };
}

// Names after FROM or JOIN, in order of first appearance, without repeats;
// of "a.b" only "a".
export function extractTableNames(sql: string): string[] {
  const re = /(?:^|[^\p{L}\p{N}_])(?:FROM|JOIN)\s+`?([\p{L}\p{N}_]+)`?/giu;
  const out: string[] = [];
  for (const m of sql.matchAll(re)) if (!out.includes(m[1])) out.push(m[1]);
  return out;
}

// The chosen tables that follow the SQL text: only names the target knows.
export function tablesOfSql(sql: string, schemaMap: Record<string, string[]>, allTables: readonly string[]): string[] {
  return extractTableNames(sql).filter((n) => Object.prototype.hasOwnProperty.call(schemaMap, n) || allTables.includes(n));
}

// The longest fenced block of an answer (the first of equal length), else
// the whole answer; trimmed either way.
export function extractSql(answer: string): string {
  let best: string | null = null;
  for (const m of answer.matchAll(/```(?:sql)?\s([\s\S]*?)```/gi)) {
    const body = m[1].trim();
    if (best === null || body.length > best.length) best = body;
  }
  return best ?? answer.trim();
}

export function sampleRowsSql(table: string, engine: string | undefined): string {
  if (engine === "postgres" || engine === "sqlite") return `SELECT * FROM "${table}" LIMIT 3`;
  if (engine === "mssql") return `SELECT TOP 3 * FROM [${table}]`;
  return `SELECT * FROM \`${table}\` LIMIT 3`;
}

export function versionSql(engine: string | undefined): string {
  switch (engine) {
    case "mysql":
    case "mariadb":
      return "SELECT VERSION()";
    case "postgres":
      return "SELECT version()";
    case "sqlite":
      return "SELECT sqlite_version()";
    case "mssql":
      return "SELECT @@VERSION";
    default:
      return "";
  }
}

// The first cell of the first row, up to its first line break, trimmed.
export function versionOfResult(r: Pick<QueryResult, "rows">): string {
  const cell = r.rows[0]?.[0];
  return typeof cell === "string" ? cell.split("\n")[0].trim() : "";
}

export function schemaLine(table: string, columns: readonly ColumnInfo[] | null, known: readonly string[] | undefined): string {
  const name = "`" + table + "`";
  if (columns && columns.length > 0) {
    const cols = columns.map((c) => `${c.name} ${c.col_type.toUpperCase()}${c.primary_key ? " PK" : c.nullable === false ? " NOT NULL" : ""}`);
    return `Table ${name} (${cols.join(", ")})`;
  }
  if (known && known.length > 0) return `Table ${name} (${known.map((c) => "`" + c + "`").join(", ")})`;
  return `Table ${name} (schema unavailable)`;
}

// A sample block, or null when the answer has no columns or no row.
export function sampleBlock(table: string, r: Pick<QueryResult, "columns" | "rows">): string | null {
  if (r.columns.length === 0 || r.rows.length === 0) return null;
  const rows = r.rows.map((row) => row.map((c) => (c === null ? "NULL" : c)).join(" | "));
  return `Table \`${table}\` sample:\n${r.columns.join(" | ")}\n${rows.join("\n")}`;
}

export interface AiRequestContext {
  conn: AiConnectionForm | undefined;
  dbType?: string;
  version: string;
  tables: readonly string[];
  schemaMap: Record<string, string[]>;
  includeSql: boolean;
  code: string;
  question: string;
  schemaLabel: string; // the text table's heading, with "{n}"
  sampleLabel: string;
}

// What the builder may ask of the target; each call may fail.
export interface AiRequestSources {
  columns(table: string): Promise<ColumnInfo[]>;
  sample(table: string): Promise<Pick<QueryResult, "columns" | "rows">>;
}

const withCount = (label: string, n: number) => fill(label, { n });

export async function buildAiMessages(ctx: AiRequestContext, io: AiRequestSources): Promise<AiMessage[]> {
  const c = ctx.conn;
  if (!c) return [];
  const items: string[] = [];
  if (ctx.dbType) items.push("Database: " + ctx.dbType);
  if (ctx.version) items.push("Version: " + ctx.version);
  let system = c.systemPrompt ?? "";
  if (items.length > 0) system = system ? system + "\n\n" + items.join(", ") : items.join(", ");
  const messages: AiMessage[] = system ? [{ role: "system", content: system }] : [];

  const sections: string[] = [];
  if (c.sendSchema && ctx.tables.length > 0) {
    const lines: string[] = [];
    for (const table of ctx.tables) {
      const cols = await io.columns(table).catch(() => null);
      lines.push(schemaLine(table, cols, ctx.schemaMap[table]));
    }
    sections.push(`## ${withCount(ctx.schemaLabel, lines.length)}\n${lines.join("\n")}`);
  }
  if (c.sendDataSample && ctx.tables.length > 0) {
    const blocks: string[] = [];
    for (const table of ctx.tables) {
      const r = await io.sample(table).catch(() => null);
      const block = r ? sampleBlock(table, r) : null;
      if (block) blocks.push(block);
    }
    if (blocks.length > 0) sections.push(`## ${withCount(ctx.sampleLabel, blocks.length)}\n${blocks.join("\n\n")}`);
  }
  if (ctx.includeSql && ctx.code.trim() !== "") sections.push("## Current SQL\n```sql\n" + ctx.code.trim() + "\n```");
  const user = sections.length > 0 ? sections.join("\n\n") + "\n\n---\n\n" + ctx.question : ctx.question;
  messages.push({ role: "user", content: user });
  return messages;
}

// The request as the preview shows it; the key is never part of it.
export function previewText(c: AiConnectionForm, messages: AiMessage[]): string {
  return JSON.stringify({ base_url: c.baseUrl, api_type: c.apiType, model: c.model, messages }, null, 2);
}

export function estimateChars(ctx: Omit<AiRequestContext, "version" | "schemaLabel" | "sampleLabel" | "dbType">): number {
  const c = ctx.conn;
  if (!c || ctx.question.trim() === "") return 0;
  const parts = [c.systemPrompt ?? "", ctx.question];
  if (ctx.includeSql) parts.push(ctx.code);
  if (c.sendSchema) for (const t of ctx.tables) if (ctx.schemaMap[t]) parts.push(ctx.schemaMap[t].join(","));
  return parts.join(" ").length;
}

// The closed question section's header: "— " and the first 60 characters.
export function questionSummary(question: string): string {
  const q = question.trim();
  if (!q) return "";
  return "— " + (q.length > 60 ? q.slice(0, 60) + "…" : q);
}
