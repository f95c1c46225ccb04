import { describe, expect, it } from "vitest";
import type { DatabaseProperties, RenamePlan, RenameResult } from "../api/dbprops";
import { applyDisabled, charsetSummary, planText, renameEnabled, renameOutcome, showInvalidName, stepMessage, tablesToConvert } from "./rules";

const props: DatabaseProperties = {
  name: "shop",
  charset: "utf8mb4",
  collation: "utf8mb4_general_ci",
  editable: true,
  tables: [
    { name: "a", collation: "utf8mb4_general_ci", column_collations: ["utf8mb4_general_ci"] },
    { name: "b", collation: "utf8mb4_general_ci", column_collations: ["latin1_swedish_ci", "utf8mb4_general_ci"] },
    { name: "c", collation: "latin1_swedish_ci", column_collations: [] },
  ],
};

describe("database properties rules", () => {
  it("converts the tables whose own or column collation differs, none without propagation", () => {
    expect(tablesToConvert(props, "utf8mb4_general_ci", true)).toEqual(["b", "c"]);
    expect(tablesToConvert(props, "utf8mb4_unicode_ci", true)).toEqual(["a", "b", "c"]);
    expect(tablesToConvert(props, "utf8mb4_unicode_ci", false)).toEqual([]);
    expect(charsetSummary(props, 2, "{tables} tables, {fields} text fields · to convert: {convert} tables")).toBe("3 tables, 3 text fields · to convert: 2 tables");
  });

  it.each([
    ["utf8mb4", "utf8mb4_general_ci", 0, true],
    ["utf8mb4", "utf8mb4_general_ci", 2, false],
    ["utf8mb4", "utf8mb4_unicode_ci", 0, false],
    ["", "utf8mb4_unicode_ci", 0, true],
    ["latin1", "", 0, true],
  ])("apply with %s / %s and %d tables to convert is disabled: %s", (cs, col, n, disabled) => {
    expect(applyDisabled(props, cs, col, n)).toBe(disabled);
  });
});

const plan = (over: Partial<RenamePlan> = {}): RenamePlan => ({
  supported: true,
  native: false,
  tables: ["a", "b"],
  views: ["v"],
  triggers: ["t1", "t2", "t3"],
  routines: [],
  events: [],
  grant_accounts: ["x"],
  grants_unreadable: false,
  active_sessions: 0,
  ...over,
});

describe("rename database rules", () => {
  it.each([
    ["shop", false, false],
    [" shop ", true, false],
    ["   ", true, false],
    ["shop2", false, true],
  ])("new name %j: warning %s, valid %s", (text, warn, valid) => {
    expect(showInvalidName(text, "shop")).toBe(warn);
    expect(renameEnabled(plan(), text, "shop", false, false)).toBe(valid);
  });

  it("needs the acknowledgement for the MySQL family and a supported plan", () => {
    expect(renameEnabled(plan(), "shop2", "shop", true, false)).toBe(false);
    expect(renameEnabled(plan(), "shop2", "shop", true, true)).toBe(true);
    expect(renameEnabled(plan({ supported: false }), "shop2", "shop", false, true)).toBe(false);
  });

  it("counts triggers apart from tables in the plan text", () => {
    expect(planText(plan(), "T{tables} V{views} TR{triggers} R{routines} E{events} G{accounts}")).toBe("T2 V1 TR3 R0 E0 G1");
  });

  it("reads the outcome from the result", () => {
    const r = (over: Partial<RenameResult>): RenameResult => ({
      steps: [],
      renamed: true,
      old_dropped: true,
      tasks_updated: 0,
      connection_updated: false,
      queries_folder_moved: false,
      ...over,
    });
    expect(renameOutcome(null, true)).toBe("failed");
    expect(renameOutcome(r({ renamed: false }), false)).toBe("failed");
    expect(renameOutcome(r({ old_dropped: false }), true)).toBe("partial");
    expect(renameOutcome(r({ old_dropped: false }), false)).toBe("done");
    expect(renameOutcome(r({ steps: [{ kind: "view", name: "v", status: "error", message: "x" }] }), false)).toBe("partial");
    expect(renameOutcome(r({}), true)).toBe("done");
  });

  it("explains known step codes and keeps the server's message otherwise", () => {
    const tx = (k: string) => `<${k}>`;
    expect(stepMessage({ kind: "view", name: "v", status: "warning", message: "m", code: "definer_stripped" }, tx)).toBe("<rdbCodeDefiner>");
    expect(stepMessage({ kind: "view", name: "v", status: "error", message: "m", code: "other" }, tx)).toBe("m");
  });
});
