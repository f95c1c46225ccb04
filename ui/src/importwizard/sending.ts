// The import's rows on their way to the back end in parts, each a request of
// its own, while the file is still being read: the run writes them as they
// come and commits once the last part is in. A part waits for the run to
// have room, so the page holds one part at most, whatever the file's size.
// Rows are written as JSON text a few at a time as soon as they are built:
// arrays of cells that live until their part is sent outlast the browser's
// young collections and pile up as garbage the page only frees much later.
import { closeRowFeed, openRowFeed, sendRowPartText, type Cell, type ImportRequest, type ImportResult } from "../api/importer";
import type { RequestError } from "./rules";

// About this much JSON text goes in one part.
export const PART_BYTES = 1 << 19;
// Rows written as text at once, so each text is small and each row's
// arrays are garbage right after.
const ROWS_PER_TEXT = 256;
const PROGRESS_BYTES = 1 << 20;

export interface RowSource {
  rows: Cell[][];
  bytesRead: number;
  size: number;
}

export async function sendImport(
  source: AsyncIterable<RowSource> | Cell[][],
  build: (rows: Cell[][]) => ImportRequest | RequestError,
  start: (feed: string) => Promise<ImportResult>,
  progress: (read: number, total: number) => void,
  gone: () => boolean,
  errText: (e: unknown) => string,
  fillText: (key: string, params: Record<string, string>) => string,
  // Told the feed once it is open, so a Cancel can name the run; `cancelled`
  // then stops the sending, and the run's own answer says what it stored.
  opened: (feed: string) => void = () => {},
  cancelled: () => boolean = () => false,
): Promise<ImportResult> {
  const feed = await openRowFeed();
  opened(feed);
  const running = start(feed);
  let runEnded = false;
  const ended = running.then(
    () => ((runEnded = true), false),
    () => ((runEnded = true), false),
  );
  const problems: string[] = [];
  let part: string[] = [];
  let partBytes = 0;
  let rowsBefore = 0;
  let reported = 0;
  let more = true;
  const flush = async () => {
    if (part.length === 0) return;
    const texts = part;
    part = [];
    partBytes = 0;
    // The part's text is not held while the run makes room for it.
    const sent = sendRowPartText(feed, `[${texts.join(",")}]`);
    texts.length = 0;
    more = await Promise.race([sent, ended]);
  };
  try {
    const pieces: AsyncIterable<RowSource> | RowSource[] = Array.isArray(source) ? [{ rows: source, bytesRead: 0, size: 0 }] : source;
    for await (const piece of pieces) {
      if (gone() || cancelled()) {
        more = false;
        break;
      }
      const built = build(piece.rows);
      if ("error" in built) {
        const params = { ...built.params };
        if (params.line !== undefined) params.line = String(Number(params.line) + rowsBefore);
        problems.push(fillText(built.error, params));
        break;
      }
      rowsBefore += piece.rows.length;
      for (let i = 0; i < built.rows.length; i += ROWS_PER_TEXT) {
        const text = JSON.stringify(built.rows.slice(i, i + ROWS_PER_TEXT));
        part.push(text.slice(1, -1));
        partBytes += text.length;
        if (partBytes >= PART_BYTES) {
          await flush();
          if (!more || cancelled()) break;
        }
      }
      if (!more || cancelled()) {
        more = false;
        break;
      }
      // Each report draws the wizard again: one a megabyte is enough.
      if (piece.bytesRead - reported >= PROGRESS_BYTES || piece.bytesRead >= piece.size) {
        reported = piece.bytesRead;
        progress(piece.bytesRead, piece.size);
      }
    }
    if (more && problems.length === 0 && !cancelled()) await flush();
  } catch (e) {
    // After a cancel the run is ended on the back end, and a part still on
    // its way is refused; the run's own answer says what was stored.
    if (!cancelled()) problems.push(errText(e));
  }
  // Rows that stop short are never taken as all of them: the run then
  // fails, storing nothing where the engine can undo it.
  // A cancel ended the feed on the back end already.
  if (!runEnded && !cancelled()) await closeRowFeed(feed, more && problems.length === 0 && !gone()).catch((e: unknown) => problems.push(errText(e)));
  let result: ImportResult;
  try {
    result = await running;
  } catch (e) {
    if (problems.length === 0) throw e;
    result = { inserted: 0, skipped: 0, errors: [errText(e)] };
  }
  return problems.length === 0 ? result : { ...result, errors: [...problems, ...result.errors] };
}
