import { describe, expect, it } from "vitest";
import { decodeFileText, DEFAULT_TEXT_OPTIONS, ImportParseError, parseDelimitedText, parseJsonRecords, parseXmlRecords, splitDelimitedLine, type TextImportOptions } from "./parse";
import {
  buildImportRequest, dateExample, fileTypeOf, guessColumnType, initialFields, manualField, normalizeImportValue, sanitizeColumnName,
  setPrimaryKey, shouldNormalize, tableNameFromFile, type NormalizeFormat,
} from "./rules";

const opts = (o: Partial<TextImportOptions> = {}): TextImportOptions => ({ ...DEFAULT_TEXT_OPTIONS, ...o });

describe("splitting one delimited line", () => {
  it.each([
    ['a;"b;c";"d""e"', ";", '"', ["a", "b;c", 'd"e']],
    ["a,b,", ",", '"', ["a", "b"]],
    ["a,b,", ",", "", ["a", "b", null]],
    ['"abc"def,', ",", '"', ["abc", "def"]],
    ["a,,b", ",", '"', ["a", null, "b"]],
    ['"",x', ",", '"', [null, "x"]],
    ['a::"b::c"::d', "::", '"', ["a", "b::c", "d"]],
    ["a::b::c", "::", "", ["a", "b", "c"]],
    ["'it''s',2", ",", "'", ["it's", "2"]],
  ])("%s with %s and %s", (line, d, q, want) => {
    expect(splitDelimitedLine(line, d, q)).toEqual(want);
  });
});

describe("delimited text", () => {
  it("drops the byte-order mark, blank lines, and maps the null text", () => {
    const bytes = new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode("id,name\r\n1,\\N\r\n\r\n  \n2,\n")]);
    const p = parseDelimitedText(decodeFileText(bytes, "UTF-8"), opts({ null_value: "\\N" }));
    expect(p.headers).toEqual(["id", "name"]);
    // a trailing delimiter adds no field when a qualifier is set
    expect(p.rows).toEqual([["1", null], ["2"]]);
    expect(p.total_rows).toBe(2);
  });

  it("keeps \\N as text without a null value, and counts CR LF once", () => {
    const p = parseDelimitedText("a\r\n\\N\rx\ny", opts());
    expect(p.rows).toEqual([["\\N"], ["x"], ["y"]]);
  });

  it("names columns after the first non-blank line when the header row is beyond the file", () => {
    const p = parseDelimitedText("\n1;2;3\n4;5;6\n", opts({ delimiter: ";", header_row: 5, first_data_row: 1 }));
    expect(p.headers).toEqual(["col1", "col2", "col3"]);
    expect(p.rows.length).toBe(2);
  });

  it("names a null header by its position and reads tabs, custom row delimiters", () => {
    expect(parseDelimitedText("a\t\tc", opts({ delimiter: "\\t", first_data_row: 2 })).headers).toEqual(["a", "col2", "c"]);
    const p = parseDelimitedText("h|1|2", opts({ row_delimiter: "custom", custom_row_delimiter: "|" }));
    expect(p.rows).toEqual([["1"], ["2"]]);
  });

  it("keeps line breaks only where the row delimiter is not one", () => {
    const p = parseDelimitedText("a,b;1,\"x\ny\";", opts({ row_delimiter: "custom", custom_row_delimiter: ";" }));
    expect(p.rows).toEqual([["1", "x\ny"]]);
  });
});

describe("decoding", () => {
  it.each([
    [[0xff, 0xfe, 0x61, 0x00, 0x0d, 0x01], "UTF-16", "ač"],
    [[0xfe, 0xff, 0x00, 0x61, 0x01, 0x0d], "UTF-16", "ač"],
    [[0xe8, 0x9a], "Windows-1250", "čš"],
    [[0xe8, 0xb9], "ISO-8859-2", "čš"],
    [[0xe9], "ISO-8859-1", "é"],
  ])("%j in %s", (bytes, enc, want) => expect(decodeFileText(new Uint8Array(bytes), enc)).toBe(want));
});

describe("JSON records", () => {
  it("reads an array, the first array of an object, and writes nested values as JSON", () => {
    const p = parseJsonRecords('{"meta": 1, "items": [{"a": 1.5, "b": {"c": true}}, {"a": null, "d": false}, 7]}');
    expect(p.headers).toEqual(["a", "b", "d"]);
    expect(p.rows).toEqual([
      ["1.5", '{"c":true}', null],
      [null, null, "false"],
      [null, null, null],
    ]);
    expect(parseJsonRecords("[]")).toEqual({ headers: [], rows: [], total_rows: 0 });
  });

  it.each([
    ["{nope", "impErrJson"],
    ['{"a": 1}', "impErrJsonArray"],
    ["42", "impErrJsonShape"],
    ["null", "impErrJsonShape"],
  ])("%s fails with %s", (text, key) => {
    expect(() => parseJsonRecords(text)).toThrow(expect.objectContaining({ key }));
  });
});

describe("XML records", () => {
  it("reads child elements, then attributes with @, at any depth", () => {
    const p = parseXmlRecords('<db><g><row naziv="x"><id>1</id><n><v>deep</v></n></row></g><row><id>2</id><extra/></row></db>', " row ");
    expect(p.headers).toEqual(["id", "n", "@naziv", "extra"]);
    expect(p.rows).toEqual([
      ["1", "deep", "x", null],
      ["2", null, null, null],
    ]);
  });

  it("names the missing record element and passes the parser's message", () => {
    expect(() => parseXmlRecords("<a><b/></a>", "item")).toThrow(expect.objectContaining({ key: "impErrXmlElement", detail: "item" }));
    try {
      parseXmlRecords("<a><b></a>", "");
      expect.unreachable();
    } catch (e) {
      expect(e).toBeInstanceOf(ImportParseError);
      expect((e as ImportParseError).key).toBe("impErrXml");
      expect((e as ImportParseError).detail).not.toBe("");
    }
  });
});

describe("type guessing", () => {
  const f = { decimal_sep: ".", date_delim: ".", time_delim: ":" };
  it.each([
    [["1", "22", "333"], "mysql", "INT"],
    [["1", "22", "333"], "postgres", "INTEGER"],
    [["1", "22", "333"], "sqlite", "INTEGER"],
    [["12345678901"], "mysql", "BIGINT"],
    [["-12345678901"], "postgres", "BIGINT"],
    [["1.5", "10"], "mysql", "DECIMAL(3,1)"],
    [["1.5", "-10.25"], "postgres", "NUMERIC(4,2)"],
    [["1.5"], "sqlite", "REAL"],
    [["31.12.2025"], "mysql", "DATE"],
    [["31.12.2025 14:30"], "mysql", "DATETIME"],
    [["2025-12-31T14:30:00", "2025-01-01"], "postgres", "TIMESTAMP"],
    [["31.12.2025"], "sqlite", "TEXT"],
    [["x".repeat(300)], "mysql", "TEXT"],
    [["abc", null, " "], "mysql", "VARCHAR(255)"],
    [[null, ""], "mysql", "VARCHAR(255)"],
    [[null], "sqlite", "TEXT"],
    [["007", "1e5"], "mysql", "VARCHAR(255)"],
  ])("%j on %s is %s", (values, engine, want) => {
    expect(guessColumnType(values, engine, f)).toBe(want);
  });

  it("uses the decimal comma and needs a date delimiter for custom dates", () => {
    expect(guessColumnType(["1,5"], "mysql", { ...f, decimal_sep: "," })).toBe("DECIMAL(2,1)");
    expect(guessColumnType(["31.12.2025"], "mysql", { ...f, date_delim: "" })).toBe("VARCHAR(255)");
  });
});

describe("value normalisation", () => {
  const f: NormalizeFormat = { decimal_sep: ",", date_order: "dmy", date_delim: ".", time_delim: ":" };
  it.each([
    ["1,5", f, "1.5"],
    ["-12,75", f, "-12.75"],
    ["5.3.25", f, "2025-03-05"],
    ["5.3.2025 9:05", f, "2025-03-05 09:05:00"],
    ["12/31/2025 14:30:15", { ...f, date_order: "mdy", date_delim: "/" }, "2025-12-31 14:30:15"],
    ["2025.12.31", { ...f, date_order: "ymd" }, "2025-12-31"],
    ["2025.31.12", { ...f, date_order: "ydm" }, "2025-12-31"],
    ["31.25.12", { ...f, date_order: "dym" }, "2025-12-31"],
    ["12.25.31", { ...f, date_order: "myd" }, "2025-12-31"],
    ["1,5", { ...f, decimal_sep: "." }, "1,5"],
    [" text ", f, " text "],
  ] as const)("%s becomes %s", (v, fmt, want) => {
    expect(normalizeImportValue(v, fmt)).toBe(want);
  });

  it("applies to text and spreadsheet files only, and keeps null", () => {
    expect(normalizeImportValue(null, f)).toBeNull();
    expect(shouldNormalize("txt", f)).toBe(true);
    expect(shouldNormalize("json", f)).toBe(false);
    expect(shouldNormalize("xlsx", { ...f, decimal_sep: ".", date_delim: "" })).toBe(false);
  });
});

describe("names", () => {
  it.each([
    ["Order #", "Order"],
    ["###", "col"],
    ["unit price (€)", "unit_price"],
  ])("column %s is %s", (h, want) => expect(sanitizeColumnName(h)).toBe(want));

  it.each([
    ["sales 2025.csv", "sales_2025"],
    ["a.b.json", "a_b"],
    [".csv", "import_table"],
    ["data", "data"],
  ])("file %s proposes %s", (n, want) => expect(tableNameFromFile(n)).toBe(want));

  it.each([
    ["x.XLSX", "xlsx"],
    ["x.xls", "xlsx"],
    ["x.Json", "json"],
    ["x.xml", "xml"],
    ["x.tsv", "txt"],
    ["noext", "txt"],
  ])("%s is read as %s", (n, want) => expect(fileTypeOf(n)).toBe(want));

  it("shows the date example in the chosen order", () => {
    expect(dateExample("ymd", "-", "")).toBe("2025-12-31 14:30:00");
    expect(dateExample("dmy", "", ".")).toBe("31/12/2025 14.30.00");
  });
});

describe("the import request", () => {
  let n = 0;
  const id = () => `f${n++}`;
  const rows = [
    ["1", "1,5", "x"],
    ["2", null],
  ];
  const norm = (v: string | null) => (v === null ? v : v.replace(",", "."));

  it("new table: active fields, hand-added ones without a source, trimmed names and defaults", () => {
    const fields = initialFields(["id", "price", "note"], rows, "mysql", { decimal_sep: ",", date_delim: "", time_delim: ":" }, id);
    expect(fields.map((f) => f.col_type)).toEqual(["INT", "DECIMAL(2,1)", "VARCHAR(255)"]);
    fields[2] = { ...fields[2], include: false };
    fields[0] = setPrimaryKey({ ...fields[0], name: " id " }, true);
    const extra = { ...manualField("mysql", id), name: "created", col_type: "DATETIME", default_value: " CURRENT_TIMESTAMP " };
    const req = buildImportRequest("new", [...fields, extra], [], rows, norm);
    expect(req).toEqual({
      columns: ["id", "price"],
      rows: [
        ["1", "1.5"],
        ["2", null],
      ],
      createTable: true,
      newColumns: [
        { name: "id", col_type: "INT", nullable: false, primary_key: true, auto_increment: false, default_value: null, unique: false },
        { name: "price", col_type: "DECIMAL(2,1)", nullable: true, primary_key: false, auto_increment: false, default_value: null, unique: false },
        { name: "created", col_type: "DATETIME", nullable: true, primary_key: false, auto_increment: false, default_value: "CURRENT_TIMESTAMP", unique: false },
      ],
    });
  });

  it("new table refuses no fields and blank names", () => {
    const fields = initialFields(["a"], rows, "sqlite", { decimal_sep: ".", date_delim: "", time_delim: ":" }, id);
    expect(buildImportRequest("new", [{ ...fields[0], include: false }], [], rows, norm)).toEqual({ error: "impErrNoFields" });
    expect(buildImportRequest("new", [{ ...fields[0], name: "  " }], [], rows, norm)).toEqual({ error: "impErrFieldNames" });
    expect(manualField("sqlite", id).col_type).toBe("INTEGER");
  });

  it("existing table: only mapped columns with a target", () => {
    const req = buildImportRequest(
      "existing",
      [],
      [
        { source_index: 2, target_name: "note" },
        { source_index: null, target_name: "id" },
        { source_index: 1, target_name: "" },
      ],
      rows,
      (v) => v,
    );
    expect(req).toEqual({ columns: ["note"], rows: [["x"], [null]], createTable: false, newColumns: null });
  });

  it("primary key clears nullable; clearing it clears auto-increment", () => {
    const f = manualField("mysql", id);
    const on = setPrimaryKey(f, true);
    expect(on.nullable).toBe(false);
    expect(setPrimaryKey({ ...on, auto_increment: true }, false).auto_increment).toBe(false);
  });
});
