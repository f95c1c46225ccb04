// What the import wizard's steps share: the spreadsheet options, the lists
// their selectors offer, and the texts of a failure.
import { type Texts } from "../texts";
import { ImportParseError, type DateOrder } from "./parse";
import { type FileType } from "./rules";
import { serverErrorText } from "../shell/errorText";


export interface SpreadsheetOptions {
  sheet: string;
  header_row: number;
  first_data_row: number;
  decimal_sep: "." | ",";
  date_order: DateOrder;
  date_delim: string;
  time_delim: string;
}

export const PREVIEW_ROWS = 50;
export const DATE_ORDERS: [DateOrder, string][] = [
  ["dmy", "D/M/Y"],
  ["mdy", "M/D/Y"],
  ["ymd", "Y/M/D"],
  ["ydm", "Y/D/M"],
  ["dym", "D/Y/M"],
  ["myd", "M/Y/D"],
];
export const ENCODING_LABELS: Record<string, string> = { "ISO-8859-1": "ISO-8859-1 (Latin-1)", "ISO-8859-2": "ISO-8859-2 (Latin-2)" };
export const ACCEPT: Record<FileType, string> = { txt: ".txt,.csv,.tsv", json: ".json", xml: ".xml", xlsx: ".xlsx,.xls" };

export const fillParams = (text: string, params: Record<string, string>) => text.replace(/\{(\w+)\}/g, (m, k: string) => params[k] ?? m);

export const errorText = (t: Texts, e: unknown): string => {
  if (e instanceof ImportParseError) {
    const base = t[e.key as keyof Texts] ?? e.key;
    if (e.key === "impErrXmlElement") return base.replace("{tag}", e.detail);
    if (Object.keys(e.params).length > 0) return fillParams(base, e.params);
    return e.detail ? `${base}: ${e.detail}` : base;
  }
  return serverErrorText(e);
};

export const toInt = (s: string, min: number) => {
  const n = Number.parseInt(s, 10);
  return Number.isFinite(n) ? Math.max(min, n) : min;
};
