// Screen rules of the database properties and rename dialogs.
import type { DatabaseProperties, RenamePlan, RenameResult, RenameStep } from "../api/dbprops";
import { fill } from "../texts/fill";

export const isMysqlFamily = (dbType: string) => dbType === "mysql" || dbType === "mariadb";

export const charsetLabel = (dbType: string): "dbPropEncoding" | "charsetField" => (dbType === "postgres" ? "dbPropEncoding" : "charsetField");

// Tables whose own or any column collation differs from the chosen one;
// none when the change is kept to the database.
export function tablesToConvert(props: DatabaseProperties, collation: string, propagate: boolean): string[] {
  if (!propagate) return [];
  return props.tables.filter((t) => t.collation !== collation || t.column_collations.some((c) => c !== collation)).map((t) => t.name);
}

export function charsetSummary(props: DatabaseProperties, convert: number, tpl: string): string {
  const fields = props.tables.reduce((n, t) => n + t.column_collations.length, 0);
  return fill(tpl, { tables: props.tables.length, fields, convert });
}

export function applyDisabled(props: DatabaseProperties, charset: string, collation: string, convert: number): boolean {
  if (!charset || !collation) return true;
  return charset === props.charset && collation === props.collation && convert === 0;
}

export function validNewName(text: string, current: string): boolean {
  const name = text.trim();
  return name !== "" && name !== current;
}

// The warning shows once the text is touched and still names nothing new.
export const showInvalidName = (text: string, current: string) => text !== current && !validNewName(text, current);

export function renameEnabled(plan: RenamePlan | null, text: string, current: string, mysql: boolean, ack: boolean): boolean {
  return !!plan?.supported && validNewName(text, current) && (!mysql || ack);
}

export function planText(plan: RenamePlan, tpl: string): string {
  return fill(tpl, {
    tables: plan.tables.length,
    views: plan.views.length,
    triggers: plan.triggers.length,
    routines: plan.routines.length,
    events: plan.events.length,
    accounts: plan.grant_accounts.length,
  });
}

export function renameOutcome(result: RenameResult | null, mysql: boolean): "failed" | "partial" | "done" {
  if (!result || !result.renamed) return "failed";
  if (result.steps.some((s) => s.status === "error") || (mysql && !result.old_dropped)) return "partial";
  return "done";
}

const STEP_CODES: Record<string, string> = {
  definer_stripped: "rdbCodeDefiner",
  old_kept: "rdbCodeOldKept",
  old_not_empty: "rdbCodeOldNotEmpty",
  rolled_back: "rdbCodeRolledBack",
  grants_unreadable: "rdbCodeGrantsUnreadable",
  folder_exists: "rdbCodeFolderExists",
};

export function stepMessage(step: RenameStep, tx: (k: string) => string): string {
  const key = step.code ? STEP_CODES[step.code] : undefined;
  return key ? tx(key) : step.message;
}
