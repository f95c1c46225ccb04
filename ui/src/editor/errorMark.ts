// The place in the editor text where the server said a statement failed:
// a wavy underline over the word there, and a mark in the gutter of its
// line with the error's text on hover, both gone as soon as the text
// changes.
import { RangeSet, StateEffect, StateField, type Extension } from "@codemirror/state";
import { Decoration, type DecorationSet, EditorView, gutter, GutterMarker } from "@codemirror/view";
import { lineColumn, splitErrorPosition } from "../shell/errorText";

// Where a statement's error lies in the script, from the statement's first
// character in the editor text (`start`) and what the server said: the
// script's place of a PostgreSQL POSITION, or the statement's first line
// plus the line a MySQL-family server names ("... at line 3"), whose
// column it does not give. Null when the server named no place.
export function scriptErrorPlace(
  text: string,
  start: number | null | undefined,
  error: string,
): { line: number; column: number | null; offset: number | null } | null {
  if (start === null || start === undefined || start > text.length) return null;
  const split = splitErrorPosition(error);
  if (split.offset !== null) {
    const offset = start + split.offset;
    if (offset > text.length) return null;
    const at = lineColumn(text, offset);
    return { line: at.line, column: at.column, offset };
  }
  const m = /\bat line (\d+)\s*$/.exec(split.text);
  if (!m) return null;
  const line = lineColumn(text, start).line + Number(m[1]) - 1;
  const lines = text.split("\n").length;
  return line >= 1 && line <= lines ? { line, column: null, offset: null } : null;
}

// The line (from 1) and the error's text; null clears the mark.
export const setErrorLine = StateEffect.define<{ line: number; text: string } | null>();

class ErrorLineMarker extends GutterMarker {
  constructor(readonly text: string) {
    super();
  }
  eq(other: ErrorLineMarker) {
    return other.text === this.text;
  }
  toDOM() {
    const el = document.createElement("span");
    el.className = "cm-sql-error-line-mark";
    el.textContent = "●";
    el.title = this.text;
    return el;
  }
}

const errorLine = StateField.define<RangeSet<GutterMarker>>({
  create: () => RangeSet.empty,
  update(set, tr) {
    if (tr.docChanged) set = RangeSet.empty;
    for (const e of tr.effects) {
      if (!e.is(setErrorLine)) continue;
      const doc = tr.state.doc;
      set = e.value && e.value.line <= doc.lines ? RangeSet.of([new ErrorLineMarker(e.value.text).range(doc.line(e.value.line).from)]) : RangeSet.empty;
    }
    return set;
  },
});

export const setErrorMark = StateEffect.define<number | null>();

// The marked range: the word that starts at `pos`, or the one character
// there (the last one when `pos` is at the end of the text).
export function markRange(doc: string, pos: number): { from: number; to: number } | null {
  if (doc.length === 0) return null;
  const from = Math.min(Math.max(0, pos), doc.length - 1);
  let to = from;
  while (to < doc.length && /[\w$]/.test(doc[to])) to++;
  return { from, to: Math.max(to, from + 1) };
}

const mark = Decoration.mark({ class: "cm-sql-error-mark" });

const field = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(set, tr) {
    if (tr.docChanged) set = Decoration.none;
    for (const e of tr.effects) {
      if (!e.is(setErrorMark)) continue;
      const r = e.value === null ? null : markRange(tr.state.doc.toString(), e.value);
      set = r ? Decoration.set([mark.range(r.from, r.to)]) : Decoration.none;
    }
    return set;
  },
  provide: (f) => EditorView.decorations.from(f),
});

export const errorMark: Extension = [
  field,
  errorLine,
  gutter({ class: "cm-sql-error-gutter", markers: (v) => v.state.field(errorLine) }),
  EditorView.baseTheme({
    // No width of its own: the text moves only while a mark is shown.
    ".cm-sql-error-line-mark": { color: "var(--danger, #f85149)", cursor: "default", fontSize: "10px", padding: "0 2px" },
    ".cm-sql-error-mark": { textDecoration: "underline wavy var(--danger, #f85149)", textDecorationSkipInk: "none", backgroundColor: "rgba(248, 81, 73, 0.18)" },
  }),
];
