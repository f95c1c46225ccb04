import { describe, expect, it } from "vitest";
import { delimitedRowPieces, type PieceSource } from "./filePieces";
import { DEFAULT_TEXT_OPTIONS, DelimitedPieces, parseDelimitedText, readDelimitedRecords, type DelimitedRecord, type TextImportOptions } from "./parse";
import { previewDelimited } from "./reading";

const opts = (o: Partial<TextImportOptions> = {}): TextImportOptions => ({ ...DEFAULT_TEXT_OPTIONS, ...o });

const plain = (records: DelimitedRecord[]) => records.map(({ cells, line, blank }) => ({ cells, line, blank }));

const bytesSource = (bytes: Uint8Array): PieceSource => ({ size: bytes.length, read: async (from, to) => bytes.slice(from, to) });

async function allRows(bytes: Uint8Array, o: TextImportOptions, pieceBytes: number) {
  const rows = [];
  let headers: string[] = [];
  for await (const p of delimitedRowPieces(bytesSource(bytes), o, pieceBytes)) {
    headers = p.headers;
    rows.push(...p.rows);
  }
  return { headers, rows };
}

describe("delimited text read in pieces", () => {
  // Each text cut at every place reads as the whole text does: a quoted
  // field holding delimiters, line breaks and doubled quotes; a CRLF cut
  // between its two characters; delimiters of two characters; NULL text.
  it.each<[string, string, Partial<TextImportOptions>]>([
    ["quoted fields", 'id,name\r\n1,"a,""b""\r\nc"\r\n2,plain\r\n\r\n3,"x"y\r\n', {}],
    ["lone CR and LF breaks", "a,b\r1,2\n3,4\r\n5,6", {}],
    ["two-character delimiters", "a||b##1||2##3||\"q||##\"##", { delimiter: "custom", custom_delimiter: "||", row_delimiter: "custom", custom_row_delimiter: "##" }],
    ["NULL text and a single-quote qualifier", "a;b\n'it''s';NULL\nNULL;''\n", { delimiter: ";", qualifier: "'", null_value: "NULL" }],
  ])("%s: every cut gives the records of the whole text", (_, text, o) => {
    const o2 = opts(o);
    const whole = readDelimitedRecords(text, o2);
    for (let cut = 0; cut <= text.length; cut++) {
      const r = new DelimitedPieces(o2);
      const got = [...r.push(text.slice(0, cut)), ...r.push(text.slice(cut)), ...r.end()];
      expect(plain(got), `cut at ${cut}`).toEqual(whole);
    }
    const oneByOne = new DelimitedPieces(o2);
    const got = [...[...text].flatMap((c) => oneByOne.push(c)), ...oneByOne.end()];
    expect(plain(got)).toEqual(whole);
  });

  it("reads bytes cut inside a character and inside a quoted field as the whole file", async () => {
    const text = 'id,city\n1,"Zürich\nline ""2"""\n2,Čačak\n3,\n';
    const bytes = new TextEncoder().encode(text);
    const whole = parseDelimitedText(text, opts());
    for (const pieceBytes of [1, 2, 3, 5, 8, 13, bytes.length]) expect(await allRows(bytes, opts(), pieceBytes), `pieces of ${pieceBytes}`).toEqual({ headers: whole.headers, rows: whole.rows });
  });

  it("reads UTF-16 by its byte-order mark and refuses a row of another width with its line", async () => {
    const text = "a,b\n1,2\n";
    const be = new Uint8Array([0xfe, 0xff, ...[...text].flatMap((c) => [0, c.charCodeAt(0)])]);
    expect(await allRows(be, opts({ encoding: "UTF-16" }), 3)).toEqual({ headers: ["a", "b"], rows: [["1", "2"]] });
    const bad = new TextEncoder().encode('a,b\n1,2\n"x\ny",3,4\n');
    await expect(allRows(bad, opts(), 4)).rejects.toMatchObject({ key: "impErrFieldCount", params: { line: "3", found: "3", expected: "2" } });
  });

  it("guesses column types from every row the preview reads, beyond the rows it shows", async () => {
    let csv = "n,d\n";
    for (let i = 1; i <= 300; i++) csv += `${i === 260 ? "123.456" : "1.25"},${i === 280 ? "later" : "2025-01-02"}\n`;
    const src = bytesSource(new TextEncoder().encode(csv));
    const read = await previewDelimited(src, { text: opts() }, "mysql", { decimal_sep: ".", date_delim: "", time_delim: ":" }, () => "id", 1000, 64);
    expect(read.fields.map((f) => f.col_type)).toEqual(["DECIMAL(6,3)", "VARCHAR(255)"]);
    expect(read.preview.rows).toHaveLength(50);
    expect(read.guessedFrom).toEqual({ rows: 300, whole: true });
    // Stopped early, the count is estimated from the bytes read.
    const part = await previewDelimited(src, { text: opts() }, "mysql", { decimal_sep: ".", date_delim: "", time_delim: ":" }, () => "id", 100, 64);
    expect(part.guessedFrom).toEqual({ rows: 100, whole: false });
    expect(part.fields[0].col_type).toBe("DECIMAL(3,2)");
    expect(Math.abs(part.preview.total_rows - 300)).toBeLessThan(15);
  });
});
