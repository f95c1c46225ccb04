// Screen rules of the routine editor: the text of a new routine by kind and
// the one statement the editor writes itself. Pure.
import { quoteName } from "../sql/quote";

export const ROUTINE_TEMPLATES: Record<string, string> = {
  PROCEDURE: ["CREATE PROCEDURE `proc_name`(IN param1 INT, OUT result INT)", "BEGIN", "  SET result = param1 + 1;", "END"].join("\n"),
  FUNCTION: ["CREATE FUNCTION `fn_name`(param1 INT)", "RETURNS INT", "DETERMINISTIC", "BEGIN", "  DECLARE result INT;", "  SET result = param1 * 2;", "  RETURN result;", "END"].join("\n"),
};

export const routineKind = (kind: string) => (kind === "PROCEDURE" ? "PROCEDURE" : "FUNCTION");

export const dropRoutineSql = (kind: string, name: string) => `DROP ${routineKind(kind)} IF EXISTS ${quoteName("mysql", name)}`;
