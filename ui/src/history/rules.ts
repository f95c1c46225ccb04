// Screen rules of the row history tab: the moment sent to the server, the
// pager and the reading of the two period columns.
export const PAGE_SIZE = 500;

export type HistoryMode = "all" | "as-of";

// The moment as the server reads it, null for every version, or undefined
// when the "as of" mode has no moment yet (nothing is asked then).
export function asOfParam(mode: HistoryMode, moment: string): string | null | undefined {
  if (mode === "all") return null;
  if (moment === "") return undefined;
  const text = moment.replace("T", " ");
  return text.length === 16 ? `${text}:00` : text;
}

export interface Pager {
  from: number;
  to: number;
  canPrev: boolean;
  canNext: boolean;
  shown: boolean;
}

export function pager(offset: number, total: number, loading: boolean): Pager {
  return {
    from: offset + 1,
    to: Math.min(offset + PAGE_SIZE, total),
    canPrev: offset > 0 && !loading,
    canNext: offset + PAGE_SIZE < total && !loading,
    shown: total > PAGE_SIZE,
  };
}

export const prevOffset = (offset: number) => Math.max(0, offset - PAGE_SIZE);
export const nextOffset = (offset: number) => offset + PAGE_SIZE;

export const VALID_FROM = "__valid_from";
export const VALID_TO = "__valid_to";

// A row whose second cell (the end of its period) is null is the current version.
export const isCurrentRow = (row: Array<string | null>) => row.length > 1 && row[1] === null;
