import { describe, expect, it } from "vitest";
import { decodeFileText, DEFAULT_TEXT_OPTIONS, ImportParseError, parseDelimitedText, parseJsonRecords, parseXmlRecords, readDelimitedRecords, type TextImportOptions } from "./parse";
import {
  buildImportRequest, dateExample, fileTypeOf, guessColumnType, initialFields, manualField, normalizeImportValue, sanitizeColumnName,
  setPrimaryKey, shouldNormalize, tableNameFromFile, valueKindOf, type NormalizeFormat,
} from "./rules";
import exported from "./fixtures/export_line_breaks.csv?raw";

const opts = (o: Partial<TextImportOptions> = {}): TextImportOptions => ({ ...DEFAULT_TEXT_OPTIONS, ...o });

describe("reading one delimited record", () => {
  it.each([
    ['a;"b;c";"d""e"', ";", '"', ["a", "b;c", 'd"e']],
    ["a,b,", ",", '"', ["a", "b", null]],
    ["a,b,", ",", "", ["a", "b", null]],
    ['"abc"def,', ",", '"', ["abcdef", null]],
    ["a,,b", ",", '"', ["a", null, "b"]],
    ['"",x', ",", '"', ["", "x"]],
    ['a::"b::c"::d', "::", '"', ["a", "b::c", "d"]],
    ["a::b::c", "::", "", ["a", "b", "c"]],
    ["'it''s',2", ",", "'", ["it's", "2"]],
  ])("%s with %s and %s", (line, d, q, want) => {
    expect(readDelimitedRecords(line, opts({ delimiter: d, qualifier: q })).map((r) => r.cells)).toEqual([want]);
  });
});

describe("records across lines", () => {
  // Written by the program's own CSV export (default options: comma, double
  // quote, CR LF rows, empty NULL text) from a 14-row table whose every other
  // note holds a CR LF line break; tests/import checks that the export
  // still writes exactly this file.

  it("reads the program's own export with quoted line breaks as its rows", () => {
    const p = parseDelimitedText(exported, opts());
    expect(p.headers).toEqual(["id", "note"]);
    expect(p.total_rows).toBe(14);
    expect(p.rows.map((r) => r[0])).toEqual(Array.from({ length: 14 }, (_, i) => String(i + 1)));
    expect(p.rows[0]).toEqual(["1", "line1\r\nline2"]);
    expect(p.rows[1]).toEqual(["2", 'say "hi", then go']);
    expect(p.rows[13]).toEqual(["14", null]);
    const req = buildImportRequest("existing", [], [{ source_index: 0, target_name: "id" }, { source_index: 1, target_name: "note" }], p.rows, (v) => v);
    expect("rows" in req && req.rows.length).toBe(14);
  });

  it.each([
    ['h\n"a\nb"\n', "auto", "a\nb"],
    ['h\r"a\rb"\r', "auto", "a\rb"],
    ['h\r\n"a\r\nb"\r\n', "crlf", "a\r\nb"],
    ['h\n"a\r\nb"\n', "lf", "a\r\nb"],
    ['h|"a|b"|', "custom", "a|b"],
  ] as const)("keeps the row delimiter inside a quoted field: %j (%s)", (text, rd, want) => {
    const p = parseDelimitedText(text, opts({ row_delimiter: rd, custom_row_delimiter: "|" }));
    expect(p.rows).toEqual([[want]]);
  });

  it("refuses a row whose field count differs from the header, naming its file line", () => {
    const cases: [string, string, string][] = [
      ['id,note\r\n1,"x\r\ny"\r\n2\r\n', "4", "1"],
      ["id,note\n1,a\n2,b,c\n", "3", "3"],
    ];
    for (const [text, line, found] of cases) {
      try {
        parseDelimitedText(text, opts());
        expect.unreachable();
      } catch (e) {
        expect(e).toBeInstanceOf(ImportParseError);
        expect((e as ImportParseError).key).toBe("impErrFieldCount");
        expect((e as ImportParseError).params).toEqual({ line, found, expected: "2" });
      }
    }
  });

  it("keeps empty text apart from NULL by the NULL option", () => {
    expect(parseDelimitedText('a,b,c\n,"",x', opts()).rows).toEqual([[null, "", "x"]]);
    expect(parseDelimitedText('a,b,c\n,\\N,"\\N"', opts({ null_value: "\\N" })).rows).toEqual([["", null, "\\N"]]);
  });
});

describe("delimited text", () => {
  it("drops the byte-order mark, blank lines, and maps the null text", () => {
    const bytes = new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode("id,name\r\n1,\\N\r\n\r\n  \n2,\n")]);
    const p = parseDelimitedText(decodeFileText(bytes, "UTF-8"), opts({ null_value: "\\N" }));
    expect(p.headers).toEqual(["id", "name"]);
    // with a NULL text, an empty field is empty text
    expect(p.rows).toEqual([["1", null], ["2", ""]]);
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

  it("keeps the text of numbers a double cannot hold, and empty text apart from null", () => {
    const p = parseJsonRecords(
      '[{"a": 123456789012345678901234567890, "b": 0.1, "c": 1.50, "d": -0.10000000000000000555, "e": 1e400, "f": "x\\"12345678901234567890123", "g": "", "h": null, "i": 1e21}]',
    );
    expect(p.rows).toEqual([["123456789012345678901234567890", "0.1", "1.5", "-0.10000000000000000555", "1e400", 'x"12345678901234567890123', "", null, "1e+21"]]);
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
      ["2", null, null, ""],
    ]);
  });

  it("keeps an element marked null apart from an empty one", () => {
    const p = parseXmlRecords('<rows><row><a null="true"/><b></b><c>x</c></row></rows>', "row");
    expect(p.rows).toEqual([[null, "", "x"]]);
  });

  it("decodes a value the export wrote as Base64 because XML cannot carry it", () => {
    // "a\u0001&b" and "ctrl \u0007 č"; a marked text that is not Base64 stays as written.
    const p = parseXmlRecords('<rows><row><a encoding="base64">YQEmYg==</a><b encoding="base64">Y3RybCAHIMSN</b><c encoding="base64">no!</c></row></rows>', "row");
    expect(p.rows).toEqual([["a\u0001&b", "ctrl \u0007 č", "no!"]]);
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
    ["1,5", f, "number", "1.5"],
    ["-12,75", f, "number", "-12.75"],
    ["5.3.25", f, "date", "2025-03-05"],
    ["5.3.2025 9:05", f, "date", "2025-03-05 09:05:00"],
    ["12/31/2025 14:30:15", { ...f, date_order: "mdy", date_delim: "/" }, "date", "2025-12-31 14:30:15"],
    ["2025.12.31", { ...f, date_order: "ymd" }, "date", "2025-12-31"],
    ["2025.31.12", { ...f, date_order: "ydm" }, "date", "2025-12-31"],
    ["31.25.12", { ...f, date_order: "dym" }, "date", "2025-12-31"],
    ["12.25.31", { ...f, date_order: "myd" }, "date", "2025-12-31"],
    ["1,5", { ...f, decimal_sep: "." }, "number", "1,5"],
    [" text ", f, "text", " text "],
    // text columns keep what the file holds
    ["1.2.2024", f, "text", "1.2.2024"],
    ["1,5", f, "text", "1,5"],
    ["1.2.2024", f, "number", "1.2.2024"],
    ["1,5", f, "date", "1,5"],
  ] as const)("%s (%s, %s) becomes %s", (v, fmt, kind, want) => {
    expect(normalizeImportValue(v, fmt, kind)).toBe(want);
  });

  it.each([
    ["VARCHAR(255)", "text"], ["character varying(20)", "text"], ["TEXT", "text"], ["interval", "text"], ["inet", "text"], ["char(2)", "text"],
    ["INT", "number"], ["int unsigned", "number"], ["BIGINT", "number"], ["int8", "number"], ["DECIMAL(3,1)", "number"], ["numeric", "number"],
    ["double precision", "number"], ["float8", "number"], ["REAL", "number"], ["bigserial", "number"],
    ["DATE", "date"], ["DATETIME", "date"], ["timestamp with time zone", "date"], ["timestamptz", "date"], ["time", "date"], ["", "text"],
  ])("a %s column takes %s conversions", (type, kind) => expect(valueKindOf(type)).toBe(kind));

  it("applies to text and spreadsheet files only, and keeps null", () => {
    expect(normalizeImportValue(null, f, "number")).toBeNull();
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
    ["2", null, null],
  ];
  const norm = (v: string | null) => (v === null ? v : v.replace(",", "."));
  const normFormat: NormalizeFormat = { decimal_sep: ",", date_order: "dmy", date_delim: ".", time_delim: ":" };
  const byType = (v: string | null, colType: string) => normalizeImportValue(v, normFormat, valueKindOf(colType));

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

  it("converts a value by the type of the column it goes to", () => {
    const file = [["1,5", "1.2.2024", "1.2.2024", "1,5"]];
    const fields = initialFields(["a", "b", "c", "d"], file, "mysql", { decimal_sep: ",", date_delim: ".", time_delim: ":" }, id);
    fields[2] = { ...fields[2], col_type: "VARCHAR(20)" };
    fields[3] = { ...fields[3], col_type: "TEXT" };
    expect(buildImportRequest("new", fields, [], file, byType)).toMatchObject({ rows: [["1.5", "2024-02-01", "1.2.2024", "1,5"]] });
    const mapping = [0, 1, 2].map((i) => ({ source_index: i, target_name: ["price", "day", "code"][i] }));
    const types = { price: "decimal(5,2)", day: "date", code: "varchar(10)" };
    expect(buildImportRequest("existing", [], mapping, file, byType, types)).toMatchObject({ rows: [["1.5", "2024-02-01", "1.2.2024"]] });
  });

  it("refuses a row that lacks a mapped field instead of padding it", () => {
    const req = buildImportRequest("existing", [], [{ source_index: 2, target_name: "note" }], [["1", "a", "b"], ["2"]], (v) => v);
    expect(req).toEqual({ error: "impErrFieldCount", params: { line: "2", found: "1", expected: "3" } });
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
