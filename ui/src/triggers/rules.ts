// Screen rules of the trigger editor: templates per engine, the dirty test,
// and the save, which drops the trigger and creates it from the edited text
// and, when that fails, puts the old definition back.
import { quoteName } from "../sql/quote";
import { serverErrorText } from "../shell/errorText";

export const TRIGGER_EVENT_COLORS: Record<string, string> = {
  INSERT: "var(--success)",
  UPDATE: "var(--accent)",
  DELETE: "var(--danger)",
};

export const eventColor = (event: string) => TRIGGER_EVENT_COLORS[event] ?? "var(--text-secondary)";

// The table's name is quoted by the engine's rule, so any name reads back.
export function triggerTemplate(dbType: string | undefined, tableName = "table_name"): string {
  const table = quoteName(dbType ?? "mysql", tableName);
  switch (dbType) {
    case "postgres":
      return [
        "CREATE FUNCTION trigger_name_fn() RETURNS trigger LANGUAGE plpgsql AS $$",
        "BEGIN",
        "  -- trigger body here",
        "  RETURN NEW;",
        "END $$;",
        "",
        "CREATE TRIGGER trigger_name",
        `BEFORE INSERT ON ${table}`,
        "FOR EACH ROW",
        "EXECUTE FUNCTION trigger_name_fn();",
      ].join("\n");
    case "mssql":
      return [
        "CREATE TRIGGER [trigger_name]",
        `ON ${table}`,
        "AFTER INSERT",
        "AS",
        "BEGIN",
        "  SET NOCOUNT ON;",
        "  -- trigger body here; the affected rows are in [inserted] / [deleted]",
        "END",
      ].join("\n");
    case "sqlite":
      return [
        'CREATE TRIGGER "trigger_name"',
        `BEFORE INSERT ON ${table}`,
        "FOR EACH ROW",
        "BEGIN",
        "  -- trigger body here; every statement needs its own semicolon",
        "  SELECT 1;",
        "END",
      ].join("\n");
    default:
      return ["CREATE TRIGGER `trigger_name`", `BEFORE INSERT ON ${quoteName("mysql", tableName)}`, "FOR EACH ROW", "BEGIN", "  -- trigger body here", "END"].join("\n");
  }
}

export const isDirty = (isNew: boolean, text: string, original: string) => (isNew ? text.trim() !== "" : text !== original);

export const triggerTitle = (t: { name: string; timing: string; events: string[]; table: string }) =>
  `${t.name} — ${t.timing} ${t.events.join(" OR ")} ON ${t.table}`;

// Consecutive runs of the same table, for the list of a whole database.
export function groupByTable<T extends { table: string }>(list: T[]): Array<{ table: string; items: T[] }> {
  const out: Array<{ table: string; items: T[] }> = [];
  for (const t of list) {
    const last = out[out.length - 1];
    if (last && last.table === t.table) last.items.push(t);
    else out.push({ table: t.table, items: [t] });
  }
  return out;
}

// The trigger shown after a save: the one new name, else the old name.
export function triggerToShow(remembered: string[], list: string[], oldName: string | null): string | null {
  const fresh = list.filter((n) => !remembered.includes(n));
  if (fresh.length === 1) return fresh[0];
  if (oldName !== null && list.includes(oldName)) return oldName;
  return null;
}

export interface SaveDeps {
  drop(name: string): Promise<void>;
  run(text: string): Promise<void>;
  list(): Promise<string[]>;
}

export interface SaveTexts {
  restored: string;
  restoreFailed: string;
}

export type SaveOutcome = { ok: true; show: string | null } | { ok: false; error: string; reload: boolean };

const message = (e: unknown) => serverErrorText(e);

// Nothing typed is lost: the caller keeps the editor text whatever the outcome.
export async function saveTrigger(
  text: string,
  oldName: string | null,
  original: string,
  remembered: string[],
  deps: SaveDeps,
  texts: SaveTexts,
): Promise<SaveOutcome> {
  let names = remembered;
  if (oldName !== null) {
    try {
      await deps.drop(oldName);
    } catch (e) {
      return { ok: false, error: message(e), reload: false };
    }
    names = names.filter((n) => n !== oldName);
  }
  try {
    await deps.run(text);
  } catch (e) {
    const m = message(e);
    if (oldName === null) return { ok: false, error: m, reload: false };
    try {
      await deps.run(original);
      return { ok: false, error: `${texts.restored}\n\n${m}`, reload: true };
    } catch (e2) {
      return { ok: false, error: `${texts.restoreFailed}\n\n${m}\n\n${message(e2)}`, reload: true };
    }
  }
  const list = await deps.list();
  return { ok: true, show: triggerToShow(names, list, oldName) };
}
