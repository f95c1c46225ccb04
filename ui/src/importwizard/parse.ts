// The import wizard's readers for delimited text, JSON and XML. They run in
// the page over the whole file text and give headers, rows and the row count;
// XLSX files are read by the back-end instead.

export type Cell = string | null;

export interface Preview {
  headers: string[];
  rows: Cell[][];
  total_rows: number;
}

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
// `detail` is appended (the XML parser's message) or fills {tag}.
export class ImportParseError extends Error {
  constructor(
    readonly key: string,
    readonly detail = "",
  ) {
    super(detail ? `${key}: ${detail}` : key);
  }
}

export function fieldDelimiter(o: Pick<TextImportOptions, "delimiter" | "custom_delimiter">): string {
  if (o.delimiter === "custom") return o.custom_delimiter;
  if (o.delimiter === "\\t") return "\t";
  return o.delimiter;
}

export function splitLines(text: string, o: Pick<TextImportOptions, "row_delimiter" | "custom_row_delimiter">): string[] {
  switch (o.row_delimiter) {
    case "crlf":
      return text.split("\r\n");
    case "lf":
      return text.split("\n");
    case "cr":
      return text.split("\r");
    case "custom":
      if (o.custom_row_delimiter !== "") return text.split(o.custom_row_delimiter);
      break;
  }
  return text.split(/\r\n|\n|\r/);
}

export function splitDelimitedLine(line: string, delimiter: string, qualifier: string): Cell[] {
  const out: Cell[] = [];
  const orNull = (s: string): Cell => (s === "" ? null : s);
  if (delimiter === "") return [orNull(line)];
  if (qualifier === "") return line.split(delimiter).map(orNull);
  let i = 0;
  while (i < line.length) {
    if (line.startsWith(qualifier, i)) {
      let field = "";
      i += qualifier.length;
      while (i < line.length) {
        if (line.startsWith(qualifier, i)) {
          if (line.startsWith(qualifier, i + qualifier.length)) {
            field += qualifier;
            i += 2 * qualifier.length;
            continue;
          }
          i += qualifier.length;
          break;
        }
        field += line[i++];
      }
      if (line.startsWith(delimiter, i)) i += delimiter.length;
      out.push(orNull(field));
    } else {
      const end = line.indexOf(delimiter, i);
      if (end < 0) {
        out.push(orNull(line.slice(i)));
        break;
      }
      out.push(orNull(line.slice(i, end)));
      i = end + delimiter.length;
    }
  }
  return out;
}

const isBlank = (s: string) => s.trim() === "";

export function parseDelimitedText(text: string, o: TextImportOptions): Preview {
  const delim = fieldDelimiter(o);
  const lines = splitLines(text, o);
  const mapNull = (c: Cell): Cell => (c !== null && o.null_value !== "" && c === o.null_value ? null : c);
  const split = (line: string) => splitDelimitedLine(line, delim, o.qualifier).map(mapNull);
  let headers: string[];
  if (o.header_row > 0 && o.header_row <= lines.length) {
    headers = split(lines[o.header_row - 1]).map((h, i) => (h === null ? `col${i + 1}` : h));
  } else {
    const first = lines.find((l) => !isBlank(l)) ?? "";
    headers = split(first).map((_, i) => `col${i + 1}`);
  }
  const start = o.first_data_row <= 0 ? 0 : o.first_data_row - 1;
  const rows = lines.slice(start).filter((l) => !isBlank(l)).map(split);
  return { headers, rows, total_rows: rows.length };
}

const HEADER_SAMPLE = 200;

// JSON.stringify's number form is the standard number-to-text conversion.
function jsonCell(v: unknown): Cell {
  if (v === null || v === undefined) return null;
  if (typeof v === "object") return JSON.stringify(v);
  return String(v);
}

export function parseJsonRecords(text: string): Preview {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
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
      const el = r.getElementsByTagName(h)[0];
      const value = el?.textContent ?? "";
      return value === "" ? null : value;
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
