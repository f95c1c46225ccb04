// A chosen file read in pieces, never whole: a file of gigabytes is more than
// a page can hold as one text. Pieces are cut at fixed byte offsets and
// decoded as a stream, so a character split between two pieces is whole.
import type { Cell } from "../api/importer";
import { DelimitedPieces, DelimitedRows, type TextImportOptions } from "./parse";

export const PIECE_BYTES = 1 << 18;

export interface PieceSource {
  size: number;
  // The bytes [from, to), valid until the next read.
  read(from: number, to: number): Promise<Uint8Array>;
  // No more reads are coming.
  close?(): void;
}

// Whether the browser's file streams are byte streams, asked of an empty
// slice: a browser whose stream is not reads the whole file ahead into
// memory once the stream of a file is made, read or not.
function streamsBytes(b: Blob): boolean {
  try {
    b.slice(0, 0).stream().getReader({ mode: "byob" }).releaseLock();
    return true;
  } catch {
    return false;
  }
}

// Bytes read in order go through one buffer of a byte stream's reader, so
// the page does not leave a new buffer of each piece to its collector;
// where the browser's file stream has no such reader, each piece is a
// slice of its own.
export function blobSource(b: Blob): PieceSource {
  let reader: ReadableStreamBYOBReader | null = null;
  let at = 0;
  let buffer: ArrayBuffer | null = null;
  const fallback = async (from: number, to: number) => new Uint8Array(await b.slice(from, to).arrayBuffer());
  const close = () => {
    reader?.cancel().catch(() => undefined);
    reader = null;
  };
  return {
    size: b.size,
    close,
    read: async (from, to) => {
      if (from === 0 && reader === null && streamsBytes(b)) {
        reader = b.stream().getReader({ mode: "byob" });
        at = 0;
      }
      if (reader === null || from !== at) {
        close();
        return fallback(from, to);
      }
      const want = to - from;
      let buf = buffer !== null && buffer.byteLength === want ? buffer : new ArrayBuffer(want);
      let got = 0;
      while (got < want) {
        const { value, done } = await reader.read(new Uint8Array(buf, got, want - got));
        if (value) {
          buf = value.buffer as ArrayBuffer;
          got += value.byteLength;
        }
        if (done) break;
      }
      buffer = buf;
      at = from + got;
      return new Uint8Array(buf, 0, got);
    },
  };
}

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

// A read piece is decoded and handed on in texts of at most this many bytes:
// each text, and what is parsed from it, is then small enough to die young
// in the page's heap instead of being kept as a large object until the
// collector gets to old ones.
export const TEXT_BYTES = 1 << 15;

export async function* textPieces(src: PieceSource, encoding: string, pieceBytes = PIECE_BYTES): AsyncGenerator<TextPiece> {
  let decoder: TextDecoder | null = null;
  try {
    for (let from = 0; from < src.size; from += pieceBytes) {
      const to = Math.min(src.size, from + pieceBytes);
      const bytes = await src.read(from, to);
      decoder ??= decoderFor(encoding, bytes);
      for (let at = 0; at < bytes.length; at += TEXT_BYTES) {
        const end = Math.min(bytes.length, at + TEXT_BYTES);
        yield { text: decoder.decode(bytes.subarray(at, end), { stream: true }), bytesRead: from + end };
      }
    }
  } finally {
    src.close?.();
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
