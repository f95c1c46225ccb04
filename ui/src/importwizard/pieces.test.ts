import { ReadableStream } from "node:stream/web";
import { describe, expect, it } from "vitest";
import { blobSource, delimitedRowPieces, TEXT_BYTES, textPieces, type PieceSource } from "./filePieces";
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

describe("a chosen file read in pieces", () => {
  // A file whose stream (a byte stream, or not) hands out chunks of
  // `chunk` bytes, counting the streams made of it and the slices read apart.
  function streamedFile(bytes: Uint8Array, chunk: number, byteStream = true, seen = { slices: 0, streams: 0 }, whole = true) {
    const file = {
      size: bytes.length,
      stream: () => {
        if (whole) seen.streams++;
        let at = 0;
        if (!byteStream) return new ReadableStream({ pull: (c) => c.enqueue(bytes) });
        return new ReadableStream({
          type: "bytes",
          pull(c) {
            const req = c.byobRequest;
            if (at >= bytes.length) {
              c.close();
              req?.respond(0);
              return;
            }
            const n = Math.min(chunk, bytes.length - at, req ? req.view!.byteLength : chunk);
            if (req) {
              new Uint8Array(req.view!.buffer, req.view!.byteOffset, n).set(bytes.subarray(at, at + n));
              req.respond(n);
            } else c.enqueue(bytes.slice(at, at + n));
            at += n;
          },
        });
      },
      slice: (from: number, to: number) => streamedFile(bytes.slice(from, to), chunk, byteStream, seen, false).file,
      arrayBuffer: async () => {
        seen.slices++;
        return bytes.slice().buffer;
      },
    } as unknown as Blob;
    return { file, seen };
  }

  it("reads in order through the stream, each piece whole however the stream cuts it, and out of order by slices", async () => {
    const bytes = new Uint8Array(2500).map((_, i) => i % 251);
    const { file, seen } = streamedFile(bytes, 300);
    const src = blobSource(file);
    for (const [from, to] of [[0, 1000], [1000, 2000], [2000, 2500]]) expect(Array.from(await src.read(from, to)), `${from}-${to}`).toEqual(Array.from(bytes.subarray(from, to)));
    expect(seen.slices).toBe(0);
    expect(Array.from(await src.read(500, 700))).toEqual(Array.from(bytes.subarray(500, 700)));
    expect(Array.from(await src.read(700, 900))).toEqual(Array.from(bytes.subarray(700, 900)));
    expect(seen.slices).toBe(2);
    src.close?.();
  });

  it("reads slices, and makes no stream of the file, where file streams are not byte streams", async () => {
    const bytes = new Uint8Array(2500).map((_, i) => i % 251);
    const { file, seen } = streamedFile(bytes, 300, false);
    const src = blobSource(file);
    for (const [from, to] of [[0, 1000], [1000, 2000], [2000, 2500]]) expect(Array.from(await src.read(from, to))).toEqual(Array.from(bytes.subarray(from, to)));
    expect(seen).toEqual({ slices: 3, streams: 0 });
  });

  it("decodes a piece longer than one text with characters cut at the text's edge", async () => {
    // A two-byte letter and a three-byte one straddle every TEXT_BYTES edge.
    let text = "id,name\n";
    for (let i = 1; new TextEncoder().encode(text).length < 3 * TEXT_BYTES; i++) text += `${i},${"x".repeat(i % 7)}ž€\n`;
    const bytes = new TextEncoder().encode(text);
    let read = "";
    let last = 0;
    for await (const p of textPieces(blobSource(streamedFile(bytes, 4096).file), "UTF-8")) {
      expect(p.bytesRead).toBeGreaterThan(last);
      last = p.bytesRead;
      read += p.text;
    }
    expect(read).toBe(text);
    expect(last).toBe(bytes.length);
  });
});
