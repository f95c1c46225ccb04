/// <reference types="node" />
// The wizard's half of the export round trip (tests/export/round_trip_test):
// the back-end test exports tables into a folder with a manifest and runs
// this file with QUORSQL_ROUNDTRIP_DIR set. Each file is read as the wizard
// reads it (decoded, parsed, mapped onto the table's columns by name and
// normalised with the wizard's default options) and the import_rows request
// it would send is written beside the file; the back-end test sends it to
// the server and compares the table with the source value by value.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { DEFAULT_TEXT_OPTIONS, decodeFileText, parseDelimitedText, parseJsonRecords, parseXmlRecords } from "./parse";
import type { Cell, Preview } from "../api/importer";
import { buildImportRequest, initialMapping, normalizeImportValue, shouldNormalize, valueKindOf } from "./rules";

interface Entry {
  file: string;
  type: "txt" | "json" | "xml";
  types: Record<string, string>;
}

const dir = process.env.QUORSQL_ROUNDTRIP_DIR;

function read(e: Entry): Preview {
  const body = decodeFileText(new Uint8Array(readFileSync(join(dir as string, e.file))), "UTF-8");
  if (e.type === "json") return parseJsonRecords(body);
  if (e.type === "xml") return parseXmlRecords(body, "row");
  return parseDelimitedText(body, DEFAULT_TEXT_OPTIONS);
}

describe.skipIf(!dir)("export round trip, the wizard's reading", () => {
  const entries: Entry[] = dir ? JSON.parse(readFileSync(join(dir, "manifest.json"), "utf8")) : [];
  it.each(entries.map((e) => [e.file, e] as const))("%s", (_name, e) => {
    const shown = read(e);
    const f = DEFAULT_TEXT_OPTIONS;
    const norm = shouldNormalize(e.type, f) ? (v: Cell, colType: string) => normalizeImportValue(v, f, valueKindOf(colType)) : (v: Cell) => v;
    const req = buildImportRequest("existing", [], initialMapping(shown.headers), shown.rows, norm, e.types);
    expect("error" in req ? req : null).toBeNull();
    if ("error" in req) return;
    expect(req.rows.length).toBe(shown.total_rows);
    writeFileSync(join(dir as string, `${e.file}.request.json`), JSON.stringify({ columns: req.columns, rows: req.rows }));
    // The DOM parser reads the larger XML files slowly on a busy machine.
  }, 600_000);
});
