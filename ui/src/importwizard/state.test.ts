import { describe, expect, it } from "vitest";
import { manualField, type NewField } from "./rules";
import { UI_TEXTS, type Language } from "../texts";
import { canImport, formatOf, hasContent, importReducer, initialImportState, resultErrorText, type ImportAction, type ImportState } from "./state";

const start = (o: Partial<ImportState> = {}): ImportState => ({ ...initialImportState({ connectionId: "c1", database: "shop" }), ...o });
const run = (s: ImportState, ...actions: ImportAction[]) => actions.reduce(importReducer, s);
const field = (id: string, o: Partial<NewField> = {}): NewField => ({ ...manualField("mysql", () => id), ...o });
const preview = { headers: ["id", "name"], rows: [["1", "Ana"]], total_rows: 1 };

// What was read about the old target, filled in as the wizard would have it.
const readTarget: Partial<ImportState> = {
  tables: ["orders"],
  tablesError: "old failure",
  targetColumns: ["id"],
  targetTypes: { id: "INT" },
  targetTable: "orders",
};

describe("moving to another connection or database", () => {
  it.each<[string, Partial<ImportState>, ImportAction, Partial<ImportState>]>([
    ["another connection, existing table", { targetMode: "existing" }, { type: "connPicked", id: "c2" }, { connId: "c2", targetTable: "" }],
    ["another database, existing table", { targetMode: "existing" }, { type: "databasePicked", database: "hr" }, { database: "hr", targetTable: "" }],
    ["another database, new table keeps its name", { targetMode: "new" }, { type: "databasePicked", database: "hr" }, { database: "hr", targetTable: "orders" }],
    ["a list without the database picks its first", { targetMode: "existing" }, { type: "databasesListed", list: ["hr", "shop2"] }, { database: "hr", targetTable: "" }],
    ["an empty list leaves no database", { targetMode: "existing" }, { type: "databasesListed", list: [] }, { database: "", targetTable: "" }],
    ["a failed list leaves no database", { targetMode: "existing" }, { type: "databasesFailed", message: "down" }, { database: "", dbError: "down", targetTable: "" }],
  ])("%s forgets what was read about the old target", (_, o, action, want) => {
    const s = run(start({ ...readTarget, ...o }), action);
    expect(s).toMatchObject({ tables: [], tablesError: "", targetColumns: [], targetTypes: {}, ...want });
  });

  it.each<[string, ImportAction]>([
    ["the same connection", { type: "connPicked", id: "c1" }],
    ["the same database", { type: "databasePicked", database: "shop" }],
    ["a list holding the database", { type: "databasesListed", list: ["hr", "shop"] }],
  ])("%s keeps what was read", (_, action) => {
    const before = start({ ...readTarget, targetMode: "existing", dbError: "" });
    expect(run(before, action)).toEqual(before);
  });

  it("a fresh list clears the last list's failure", () => {
    expect(run(start({ dbError: "down" }), { type: "databasesListed", list: ["shop"] }).dbError).toBe("");
  });
});

describe("the file and its preview", () => {
  it("opening a file takes its type from the name and starts over at the first step", () => {
    const s = run(start({ step: 2, preview, previewError: "bad", fileType: "txt" }), { type: "fileOpened", name: "Book.XLSX" });
    expect(s).toMatchObject({ fileType: "xlsx", fileName: "Book.XLSX", preview: null, previewError: "", step: 1 });
  });

  it("a workbook's sheets offer the first one", () => {
    expect(run(start(), { type: "sheetsListed", names: ["Q1", "Q2"] }).sheetOpts.sheet).toBe("Q1");
    expect(run(start(), { type: "sheetsListed", names: [] }).sheetOpts.sheet).toBe("");
  });

  it.each<[string, ImportState, boolean]>([
    ["text file chosen", start({ fileType: "txt", file: new Blob([]) }), true],
    ["no file yet", start({ fileType: "json", file: null }), false],
    ["bytes of a workbook", start({ fileType: "xlsx", fileBytes: [1] }), true],
    ["a workbook picked over a text file", start({ fileType: "xlsx", file: new Blob(["a,b"]) }), false],
  ])("content: %s", (_, s, want) => {
    expect(hasContent(s)).toBe(want);
  });

  it.each<[string, Partial<ImportState>, string]>([
    ["names the table after the file", { fileName: "Shop Orders 2024.csv", targetTable: "" }, "Shop_Orders_2024"],
    ["keeps a table name already given", { fileName: "x.csv", targetTable: "customers" }, "customers"],
  ])("a preview %s and maps every column onto its own name", (_, o, table) => {
    const fields = [field("f1"), field("f2")];
    const s = run(start({ ...o, loading: true }), { type: "previewStarted" }, { type: "previewRead", preview, fields, guessedFrom: { rows: 1, whole: true } });
    expect(s).toMatchObject({ step: 2, loading: false, preview, fields, targetTable: table });
    expect(s.mapping).toEqual([
      { source_index: 0, target_name: "id" },
      { source_index: 1, target_name: "name" },
    ]);
  });

  it("a failed preview drops the old one and still shows the second step", () => {
    const s = run(start({ preview }), { type: "previewStarted" }, { type: "previewFailed", message: "broken" });
    expect(s).toMatchObject({ preview: null, previewError: "broken", loading: false, step: 2 });
  });

  it("the number format follows the file type", () => {
    const s = start({ text: { ...start().text, decimal_sep: ",", date_delim: "/" }, sheetOpts: { ...start().sheetOpts, date_order: "ymd" } });
    expect(formatOf({ ...s, fileType: "txt" })).toMatchObject({ decimal_sep: ",", date_delim: "/" });
    expect(formatOf({ ...s, fileType: "xlsx" })).toMatchObject({ decimal_sep: ".", date_order: "ymd" });
    expect(formatOf({ ...s, fileType: "json" })).toEqual({ decimal_sep: ".", date_order: "dmy", date_delim: "", time_delim: ":" });
  });
});

describe("stepping", () => {
  it.each<[string, Partial<ImportState>, ImportAction, number]>([
    ["next with a preview", { step: 2, preview }, { type: "next" }, 3],
    ["next without a preview", { step: 2, preview: null }, { type: "next" }, 2],
    ["next while the preview loads", { step: 2, preview, loading: true }, { type: "next" }, 2],
    ["next from the first step", { step: 1, preview }, { type: "next" }, 1],
    ["next from the last step", { step: 3, preview }, { type: "next" }, 3],
    ["back from the target", { step: 3 }, { type: "back" }, 2],
    ["back from the first step", { step: 1 }, { type: "back" }, 1],
    ["back after the import", { step: 3, result: { inserted: 1, skipped: 0, errors: [] } }, { type: "back" }, 3],
    ["a preview without a file", { step: 1, previewError: "old" }, { type: "previewSkipped" }, 2],
  ])("%s", (_, o, action, step) => {
    expect(run(start(o), action).step).toBe(step);
  });
});

describe("the target's columns", () => {
  it("mapping edits change only their row", () => {
    const mapping = [
      { source_index: 0, target_name: "id" },
      { source_index: 1, target_name: "name" },
    ];
    const s = run(start({ mapping }), { type: "mappingEdited", index: 1, change: { source_index: null } }, { type: "mappingEdited", index: 0, change: { target_name: "key" } });
    expect(s.mapping).toEqual([
      { source_index: 0, target_name: "key" },
      { source_index: null, target_name: "name" },
    ]);
  });

  it("columns read from the table give their names and types", () => {
    const s = run(start(), { type: "targetColumnsRead", columns: [{ name: "id", col_type: "int(11)" }, { name: "note", col_type: "text" }] });
    expect(s).toMatchObject({ targetColumns: ["id", "note"], targetTypes: { id: "int(11)", note: "text" } });
  });

  it.each<[string, Partial<NewField>, ImportAction, Partial<NewField>]>([
    ["a primary key is never null", { nullable: true }, { type: "fieldPrimaryKey", id: "b", on: true }, { primary_key: true, nullable: false }],
    ["no primary key, no auto increment", { primary_key: true, auto_increment: true }, { type: "fieldPrimaryKey", id: "b", on: false }, { primary_key: false, auto_increment: false }],
    ["an edit patches the field", { name: "x" }, { type: "fieldEdited", id: "b", change: { name: "total", col_type: "DECIMAL(10,2)" } }, { name: "total", col_type: "DECIMAL(10,2)" }],
  ])("%s, and the other fields stay", (_, o, action, want) => {
    const a = field("a", { name: "a" });
    const s = run(start({ fields: [a, field("b", o)] }), action);
    expect(s.fields[0]).toBe(a);
    expect(s.fields[1]).toMatchObject(want);
  });

  it("fields are added at the end and removed by id", () => {
    const s = run(start({ fields: [field("a"), field("b")] }), { type: "fieldAdded", field: field("c") }, { type: "fieldRemoved", id: "a" });
    expect(s.fields.map((f) => f.id)).toEqual(["b", "c"]);
  });
});

describe("importing", () => {
  const ready = start({ preview, targetTable: "orders", fields: [field("a", { name: "id" })] });
  it.each<[string, ImportState, boolean, boolean]>([
    ["everything given", ready, true, true],
    ["no connection", ready, false, false],
    ["no database", { ...ready, database: "" }, true, false],
    ["a blank table name", { ...ready, targetTable: "  " }, true, false],
    ["no preview", { ...ready, preview: null }, true, false],
    ["while importing", { ...ready, importing: true }, true, false],
    ["a new field without a name", { ...ready, fields: [field("a", { name: " " })] }, true, false],
    ["an unnamed field left out of the file's columns", { ...ready, fields: [field("a", { name: "id" }), field("b", { source_index: 1, include: false })] }, true, true],
    ["an existing table ignores the fields", { ...ready, targetMode: "existing", fields: [field("a", { name: "" })] }, true, true],
  ])("can import: %s", (_, s, connected, want) => {
    expect(canImport(s, connected)).toBe(want);
  });

  it("a new import drops the last result until its own arrives", () => {
    const result = { inserted: 2, skipped: 1, errors: [] };
    const started = run(start({ result: { inserted: 0, skipped: 0, errors: ["x"] } }), { type: "importStarted" });
    expect(started).toMatchObject({ importing: true, result: null });
    expect(run(started, { type: "importFinished", result })).toMatchObject({ importing: false, result });
  });
});

describe("the import's row errors", () => {
  it.each<[Language, string, string]>([
    ["en", "Red 1000: Out of range value", "Row 1,000: Out of range value"],
    ["de", "Red 1000: Out of range value", "Zeile 1.000: Out of range value"],
    ["bs", "Red 12: x", "Red 12: x"],
    // The driver's lead-in is no word of any language; the server's own text stays.
    ["fr", "Red 20001: error returned from database: 1406 (22001): Data too long for column 'name' at row 1", "Ligne 20\u202f001 : 1406 (22001): Data too long for column 'name' at row 1"],
    // Only the back end's prefix is the wizard's to write.
    ["en", "Duplicate entry 'Red 5: x'", "Duplicate entry 'Red 5: x'"],
  ])("in %s %s reads %s", (lang, text, want) => expect(resultErrorText(UI_TEXTS[lang], text, lang)).toBe(want));
});
