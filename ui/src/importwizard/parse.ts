// The import wizard's readers for delimited text, JSON and XML. They run in
// the page over the whole file text and give headers, rows and the row count;
// XLSX files are read by the back-end instead.
import type { Cell, Preview } from "../api/importer";

export interface TextImportOptions {
  delimiter: string;
  custom_delimiter: string;
  qualifier: string;
  header_row: number;
  first_data_row: number;
  encoding: string;
  row_delimiter: "auto" | "crlf" | "lf" | "cr" | "custom";
  custom_row_delimiter: string;
  null_value: string;
  decimal_sep: "." | ",";
  date_order: DateOrder;
  date_delim: string;
  time_delim: string;
}

export type DateOrder = "dmy" | "mdy" | "ymd" | "ydm" | "dym" | "myd";

export const DEFAULT_TEXT_OPTIONS: TextImportOptions = {
  delimiter: ",",
  custom_delimiter: "",
  qualifier: '"',
  header_row: 1,
  first_data_row: 2,
  encoding: "UTF-8",
  row_delimiter: "auto",
  custom_row_delimiter: "",
  null_value: "",
  decimal_sep: ".",
  date_order: "dmy",
  date_delim: ".",
  time_delim: ":",
};

// A failure the wizard shows as the preview error: `key` names the text,
// `detail` is appended (the XML parser's message) or fills {tag}; `params`
// fill the text's other {name} places.
export class ImportParseError extends Error {
  constructor(
    readonly key: string,
    readonly detail = "",
    readonly params: Record<string, string> = {},
  ) {
    super(detail ? `${key}: ${detail}` : key);
  }
}

export function fieldDelimiter(o: Pick<TextImportOptions, "delimiter" | "custom_delimiter">): string {
  if (o.delimiter === "custom") return o.custom_delimiter;
  if (o.delimiter === "\\t") return "\t";
  return o.delimiter;
}

// One record of delimited text: its cells and the 1-based file line where it starts.
export interface DelimitedRecord {
  cells: Cell[];
  line: number;
  blank: boolean;
}

// The length of the row delimiter at `i`, or 0.
function rowBreakMatcher(o: Pick<TextImportOptions, "row_delimiter" | "custom_row_delimiter">): (text: string, i: number) => number {
  const exact = (d: string) => (text: string, i: number) => (text.startsWith(d, i) ? d.length : 0);
  switch (o.row_delimiter) {
    case "crlf":
      return exact("\r\n");
    case "lf":
      return exact("\n");
    case "cr":
      return exact("\r");
    case "custom":
      if (o.custom_row_delimiter !== "") return exact(o.custom_row_delimiter);
      break;
  }
  return (text, i) => (text.startsWith("\r\n", i) ? 2 : text[i] === "\n" || text[i] === "\r" ? 1 : 0);
}

const lineBreaks = (s: string) => s.match(/\r\n|\n|\r/g)?.length ?? 0;

// Fields and records in one pass, so a qualified field may hold the field
// and row delimiters and any line break; a doubled qualifier is one
// qualifier. An unqualified field equal to the NULL text is NULL (with an
// empty NULL text, an empty field); a qualified one is always text.
export function readDelimitedRecords(text: string, o: TextImportOptions): DelimitedRecord[] {
  return scanDelimited(text, o, 1).map(({ cells, line, blank }) => ({ cells, line, blank }));
}

// readDelimitedRecords from file line `firstLine` on, with where in `text`
// each record starts.
function scanDelimited(text: string, o: TextImportOptions, firstLine: number): Array<DelimitedRecord & { start: number }> {
  const delim = fieldDelimiter(o);
  const q = o.qualifier;
  const rowBreak = rowBreakMatcher(o);
  const records: Array<DelimitedRecord & { start: number }> = [];
  const n = text.length;
  let i = 0;
  let line = firstLine;
  const plain = (): string => {
    const from = i;
    while (i < n && !(delim !== "" && text.startsWith(delim, i)) && rowBreak(text, i) === 0) i++;
    return text.slice(from, i);
  };
  while (i < n) {
    const start = line;
    const from = i;
    const cells: Cell[] = [];
    let blank = false;
    for (;;) {
      if (q !== "" && text.startsWith(q, i)) {
        // Runs between qualifiers are taken whole: a field is a slice of
        // the text unless it holds a doubled qualifier.
        let field = "";
        i += q.length;
        for (;;) {
          const at = text.indexOf(q, i);
          if (at < 0) {
            field += text.slice(i);
            i = n;
            break;
          }
          field += text.slice(i, at);
          if (text.startsWith(q, at + q.length)) {
            field += q;
            i = at + 2 * q.length;
            continue;
          }
          i = at + q.length;
          break;
        }
        // Text after the closing qualifier belongs to the same field.
        field += plain();
        line += lineBreaks(field);
        cells.push(field);
      } else {
        const raw = plain();
        line += lineBreaks(raw);
        if (cells.length === 0) blank = raw.trim() === "";
        cells.push(raw === o.null_value ? null : raw);
      }
      if (delim !== "" && text.startsWith(delim, i)) {
        i += delim.length;
        blank = false;
        continue;
      }
      const brk = rowBreak(text, i);
      if (brk > 0) {
        line += Math.max(1, lineBreaks(text.slice(i, i + brk)));
        i += brk;
      }
      break;
    }
    records.push({ cells, line: start, blank, start: from });
  }
  return records;
}

// Delimited text given in pieces, as a file is read: each push answers the
// records that are whole so far. The last record read may go on in the next
// piece (a qualified field across the cut, a line break split in two), so
// it is kept and read again with that piece; it ends with end().
export class DelimitedPieces {
  private rest = "";
  private line = 1;

  constructor(private readonly o: TextImportOptions) {}

  push(piece: string): DelimitedRecord[] {
    this.rest += piece;
    const found = scanDelimited(this.rest, this.o, this.line);
    if (found.length < 2) return [];
    const last = found.pop() as DelimitedRecord & { start: number };
    this.rest = this.rest.slice(last.start);
    this.line = last.line;
    return found;
  }

  end(): DelimitedRecord[] {
    const found = scanDelimited(this.rest, this.o, this.line);
    this.rest = "";
    return found;
  }
}

// The header and data rows of records that arrive in order, by the rules of
// parseDelimitedText: header_row names the header record (1-based, blank
// ones counted), data starts at first_data_row, blank records are dropped,
// and a row whose width differs from the header's is refused with its line.
export class DelimitedRows {
  headers: string[] | null = null;
  private seen = 0;
  private waiting: DelimitedRecord[] = [];
  private firstFilled: DelimitedRecord | null = null;

  constructor(private readonly o: TextImportOptions) {}

  // The data rows among `records`; rows before the header is known wait.
  take(records: DelimitedRecord[]): Cell[][] {
    for (const r of records) {
      this.seen++;
      if (this.firstFilled === null && !r.blank) this.firstFilled = r;
      if (this.headers === null) {
        if (this.o.header_row > 0 && this.seen === this.o.header_row) this.headers = r.cells.map((h, i) => (h === null || h === "" ? `col${i + 1}` : h));
        else if (this.o.header_row <= 0 && !r.blank) this.headers = r.cells.map((_, i) => `col${i + 1}`);
      }
      const start = this.o.first_data_row <= 0 ? 0 : this.o.first_data_row - 1;
      if (this.seen - 1 < start || r.blank) continue;
      this.waiting.push(r);
    }
    if (this.headers === null) return [];
    return this.release();
  }

  // After the last record: a header row beyond the file's records falls
  // back to numbered columns as wide as the first record that is not blank.
  end(): Cell[][] {
    if (this.headers === null) this.headers = (this.firstFilled?.cells ?? []).map((_, i) => `col${i + 1}`);
    return this.release();
  }

  private release(): Cell[][] {
    const width = (this.headers as string[]).length;
    const out: Cell[][] = [];
    for (const r of this.waiting) {
      if (r.cells.length !== width)
        throw new ImportParseError("impErrFieldCount", String(r.line), { line: String(r.line), found: String(r.cells.length), expected: String(width) });
      out.push(r.cells);
    }
    this.waiting = [];
    return out;
  }
}

// Every data row must have as many fields as the header (or, without one,
// the first row); one that differs is refused with its line, never padded.
export function parseDelimitedText(text: string, o: TextImportOptions): Preview {
  const reader = new DelimitedRows(o);
  const rows = reader.take(readDelimitedRecords(text, o)).concat(reader.end());
  return { headers: reader.headers ?? [], rows, total_rows: rows.length };
}

const HEADER_SAMPLE = 200;

// JSON.stringify's number form is the standard number-to-text conversion.
function jsonCell(v: unknown): Cell {
  if (v === null || v === undefined) return null;
  if (typeof v === "object") return JSON.stringify(v);
  return String(v);
}

// A number's decimal value as sign, significant digits and the power of ten
// of the first digit, so "1.50" and "1.5" are one value.
function decimalValue(t: string): string {
  const m = /^(-?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/.exec(t);
  if (!m) return t;
  const intPart = m[2].replace(/^0+/, "");
  const all = intPart + (m[3] ?? "");
  const lead = all.length - all.replace(/^0+/, "").length;
  const digits = all.replace(/^0+/, "").replace(/0+$/, "");
  if (digits === "") return "0";
  const point = (intPart === "" ? -lead : intPart.length) + Number(m[4] ?? 0);
  return `${m[1]}${digits}e${point}`;
}

// JSON.parse makes every number a double; a number the double does not hold
// in value (more digits than it keeps, or beyond its range) is turned into
// a string of its own text first, so it reaches the table as written.
function quoteInexactNumbers(text: string): string {
  const number = /-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/y;
  let out = "";
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') {
      for (i++; i < text.length && text[i] !== '"'; i++) if (text[i] === "\\") i++;
      continue;
    }
    if (c !== "-" && (c < "0" || c > "9")) continue;
    number.lastIndex = i;
    const m = number.exec(text);
    if (!m) continue;
    const tok = m[0];
    const held = Number(tok);
    if (!Number.isFinite(held) || decimalValue(String(held)) !== decimalValue(tok)) {
      out += `${text.slice(from, i)}"${tok}"`;
      from = i + tok.length;
    }
    i += tok.length - 1;
  }
  return from === 0 ? text : out + text.slice(from);
}

export function parseJsonRecords(text: string): Preview {
  let doc: unknown;
  try {
    doc = JSON.parse(quoteInexactNumbers(text));
  } catch {
    throw new ImportParseError("impErrJson");
  }
  let records: unknown[];
  if (Array.isArray(doc)) records = doc;
  else if (doc !== null && typeof doc === "object") {
    const list = Object.values(doc as Record<string, unknown>).find(Array.isArray);
    if (!list) throw new ImportParseError("impErrJsonArray");
    records = list as unknown[];
  } else throw new ImportParseError("impErrJsonShape");
  const isRecord = (r: unknown): r is Record<string, unknown> => r !== null && typeof r === "object" && !Array.isArray(r);
  const seen = new Set<string>();
  const headers: string[] = [];
  for (const r of records.slice(0, HEADER_SAMPLE))
    if (isRecord(r))
      for (const k of Object.keys(r))
        if (!seen.has(k)) {
          seen.add(k);
          headers.push(k);
        }
  const rows = records.map((r) => headers.map((h) => (isRecord(r) ? jsonCell(r[h]) : null)));
  return { headers, rows, total_rows: rows.length };
}

// The UTF-8 text whose bytes `b64` holds; null when it is not Base64.
function base64Text(b64: string): string | null {
  const t = b64.trim();
  if (!/^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/.test(t)) return null;
  const bin = atob(t);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new TextDecoder("utf-8").decode(bytes);
}

export function parseXmlRecords(text: string, recordElement: string): Preview {
  const tag = recordElement.trim() || "row";
  const doc = new DOMParser().parseFromString(text, "application/xml");
  const failure = doc.getElementsByTagName("parsererror")[0];
  if (failure) throw new ImportParseError("impErrXml", (failure.textContent ?? "").trim());
  const records = Array.from(doc.getElementsByTagName(tag));
  if (records.length === 0) throw new ImportParseError("impErrXmlElement", tag);
  const seen = new Set<string>();
  const headers: string[] = [];
  const add = (h: string) => {
    if (!seen.has(h)) {
      seen.add(h);
      headers.push(h);
    }
  };
  for (const r of records.slice(0, HEADER_SAMPLE)) {
    for (const child of Array.from(r.children)) add(child.tagName);
    for (const a of Array.from(r.attributes)) add(`@${a.name}`);
  }
  const rows = records.map((r) =>
    headers.map((h): Cell => {
      if (h.startsWith("@")) return r.getAttribute(h.slice(1));
      // A missing element and one marked null="true" (as the program's
      // own export writes NULL) are NULL; an empty element is empty text.
      const el = r.getElementsByTagName(h)[0];
      if (el === undefined || el.getAttribute("null") === "true") return null;
      const text = el.textContent ?? "";
      // The export writes a value XML cannot carry (control characters) as
      // the Base64 of its UTF-8 bytes.
      if (el.getAttribute("encoding") === "base64") return base64Text(text) ?? text;
      return text;
    }),
  );
  return { headers, rows, total_rows: rows.length };
}

export const ENCODINGS = ["UTF-8", "UTF-16", "ISO-8859-1", "ISO-8859-2", "Windows-1250", "Windows-1252"] as const;

// The chosen encoding decodes the file; a byte-order mark is dropped, and
// for UTF-16 it also decides the byte order (little-endian without one).
export function decodeFileText(bytes: Uint8Array, encoding: string): string {
  let label = encoding.toLowerCase();
  if (label === "utf-16") label = bytes[0] === 0xfe && bytes[1] === 0xff ? "utf-16be" : "utf-16le";
  return new TextDecoder(label).decode(bytes);
}
