// What the wizard reads of its file: for the preview the first rows and the
// column types guessed from every row it read, for the import the rows in
// pieces as the file is read. A text file is read in pieces for both, so the
// page never holds it whole; JSON, XML and workbooks are read whole, as
// their readers need.
import { parseXlsxPreview, type Cell, type Preview } from "../api/importer";
import { blobSource, delimitedRowPieces, type PieceSource } from "./filePieces";
import { parseJsonRecords, parseXmlRecords } from "./parse";
import { ColumnGuess, initialFields, type Engine, type GuessFormat, type NewField } from "./rules";
import { formatOf, GUESS_ROWS, PREVIEW_ROWS, type ImportState } from "./state";

export interface PreviewRead {
  preview: Preview;
  fields: NewField[];
  guessedFrom: { rows: number; whole: boolean };
}

export class NoFileError extends Error {}

const addRow = (guesses: ColumnGuess[], r: Cell[]) => {
  for (let i = 0; i < guesses.length; i++) guesses[i].add(r[i] ?? null);
};

const fieldsOf = (headers: string[], guesses: ColumnGuess[], engine: Engine, f: GuessFormat, newId: () => string): NewField[] =>
  initialFields(headers, [], engine, f, newId).map((field, i) => ({ ...field, col_type: guesses[i].type(engine) }));

// The fields of the new table, their types guessed from every row of `rows`.
export function guessedFields(headers: string[], rows: Iterable<Cell[]>, engine: Engine, f: GuessFormat, newId: () => string): NewField[] {
  const guesses = headers.map(() => new ColumnGuess(f));
  for (const r of rows) addRow(guesses, r);
  return fieldsOf(headers, guesses, engine, f, newId);
}

// The preview of a delimited file from its first rows: at most `guessRows`
// are read, and the row count is estimated from the bytes they took when
// the file goes on beyond them.
export async function previewDelimited(
  src: PieceSource,
  s: Pick<ImportState, "text">,
  engine: Engine,
  f: GuessFormat,
  newId: () => string,
  guessRows = GUESS_ROWS,
  pieceBytes?: number,
): Promise<PreviewRead> {
  let headers: string[] = [];
  // Each row goes into the guess as it is read; only the shown ones are kept.
  let guesses: ColumnGuess[] | null = null;
  const shown: Cell[][] = [];
  let count = 0;
  let bytesRead = 0;
  let whole = true;
  const pieces = delimitedRowPieces(src, s.text, pieceBytes);
  for await (const piece of pieces) {
    headers = piece.headers;
    bytesRead = piece.bytesRead;
    for (const r of piece.rows) {
      if (count >= guessRows) break;
      guesses ??= headers.map(() => new ColumnGuess(f));
      addRow(guesses, r);
      if (shown.length < PREVIEW_ROWS) shown.push(r);
      count++;
    }
    if (count >= guessRows && bytesRead < src.size) {
      whole = false;
      await pieces.return(undefined);
      break;
    }
  }
  const total = whole ? count : Math.round((count * src.size) / Math.max(1, bytesRead));
  return {
    preview: { headers, rows: shown, total_rows: total },
    fields: fieldsOf(headers, guesses ?? headers.map(() => new ColumnGuess(f)), engine, f, newId),
    guessedFrom: { rows: count, whole },
  };
}

// A file read whole by the reader of its type.
async function readWhole(s: ImportState, maxRows: number): Promise<Preview> {
  if (s.fileType === "xlsx") {
    if (!s.fileBytes) throw new NoFileError();
    return parseXlsxPreview(s.fileBytes, s.sheetOpts.sheet, s.sheetOpts.header_row, s.sheetOpts.first_data_row, maxRows);
  }
  if (!s.file) throw new NoFileError();
  const body = await s.file.text();
  if (s.fileType === "json") return parseJsonRecords(body);
  return parseXmlRecords(body, s.recordElement);
}

export async function readPreview(s: ImportState, engine: Engine, newId: () => string): Promise<PreviewRead> {
  if (s.fileType === "txt") {
    if (!s.file) throw new NoFileError();
    return previewDelimited(blobSource(s.file), s, engine, formatOf(s), newId);
  }
  // A workbook's reader stops at the rows asked for; the others read all.
  const p = await readWhole(s, GUESS_ROWS);
  return {
    preview: { headers: p.headers, rows: p.rows.slice(0, PREVIEW_ROWS), total_rows: p.total_rows },
    fields: guessedFields(p.headers, p.rows, engine, formatOf(s), newId),
    guessedFrom: { rows: p.rows.length, whole: p.rows.length >= p.total_rows },
  };
}

export interface ImportPiece {
  rows: Cell[][];
  bytesRead: number;
  size: number;
}

// Every data row of the file, in pieces.
export async function* importPieces(s: ImportState): AsyncGenerator<ImportPiece> {
  if (s.fileType === "txt") {
    if (!s.file) throw new NoFileError();
    const src = blobSource(s.file);
    for await (const p of delimitedRowPieces(src, s.text)) yield { rows: p.rows, bytesRead: p.bytesRead, size: src.size };
    return;
  }
  const p = await readWhole(s, 9999999);
  const size = s.fileType === "xlsx" ? (s.fileBytes?.length ?? 0) : (s.file?.size ?? 0);
  yield { rows: p.rows, bytesRead: size, size };
}
