// The place in the editor text where the server said a statement failed:
// a wavy underline over the word there, gone as soon as the text changes.
import { StateEffect, StateField, type Extension } from "@codemirror/state";
import { Decoration, type DecorationSet, EditorView } from "@codemirror/view";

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
  EditorView.baseTheme({
    ".cm-sql-error-mark": { textDecoration: "underline wavy var(--danger, #f85149)", textDecorationSkipInk: "none", backgroundColor: "rgba(248, 81, 73, 0.18)" },
  }),
];
