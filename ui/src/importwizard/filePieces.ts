// A chosen file read in pieces, never whole: a file of gigabytes is more than
// a page can hold as one text. Pieces are cut at fixed byte offsets and
// decoded as a stream, so a character split between two pieces is whole.
import { DelimitedPieces, DelimitedRows, type Cell, type TextImportOptions } from "./parse";

export const PIECE_BYTES = 1 << 18;

export interface PieceSource {
  size: number;
  read(from: number, to: number): Promise<Uint8Array>;
}

export const blobSource = (b: Blob): PieceSource => ({
  size: b.size,
  read: async (from, to) => new Uint8Array(await b.slice(from, to).arrayBuffer()),
});

// For UTF-16 the byte-order mark decides the byte order (little-endian
// without one); TextDecoder drops the mark.
function decoderFor(encoding: string, head: Uint8Array): TextDecoder {
  let label = encoding.toLowerCase();
  if (label === "utf-16") label = head[0] === 0xfe && head[1] === 0xff ? "utf-16be" : "utf-16le";
  return new TextDecoder(label);
}

export interface TextPiece {
  text: string;
  // Bytes of the file read so far, this piece's included.
  bytesRead: number;
}

export async function* textPieces(src: PieceSource, encoding: string, pieceBytes = PIECE_BYTES): AsyncGenerator<TextPiece> {
  let decoder: TextDecoder | null = null;
  for (let from = 0; from < src.size; from += pieceBytes) {
    const to = Math.min(src.size, from + pieceBytes);
    const bytes = await src.read(from, to);
    decoder ??= decoderFor(encoding, bytes);
    yield { text: decoder.decode(bytes, { stream: true }), bytesRead: to };
  }
  const tail = decoder?.decode() ?? "";
  if (tail !== "") yield { text: tail, bytesRead: src.size };
}

export interface RowPiece {
  headers: string[];
  rows: Cell[][];
  bytesRead: number;
}

// The data rows of a delimited file as the pieces are read; the headers are
// known from the first answer on. Throws ImportParseError for a row whose
// width differs from the header's. The caller may stop early (return).
export async function* delimitedRowPieces(src: PieceSource, o: TextImportOptions, pieceBytes = PIECE_BYTES): AsyncGenerator<RowPiece> {
  const records = new DelimitedPieces(o);
  const rows = new DelimitedRows(o);
  let bytesRead = 0;
  for await (const piece of textPieces(src, o.encoding, pieceBytes)) {
    bytesRead = piece.bytesRead;
    const found = rows.take(records.push(piece.text));
    if (rows.headers !== null && found.length > 0) yield { headers: rows.headers, rows: found, bytesRead };
  }
  const last = rows.take(records.end()).concat(rows.end());
  yield { headers: rows.headers ?? [], rows: last, bytesRead };
}
