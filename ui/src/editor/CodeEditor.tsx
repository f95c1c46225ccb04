// CodeMirror 6 over the editor text. The view lives in a shadow root: there
// CodeMirror styles through adopted style sheets, which the page's policy
// (style-src 'self') allows, where it would otherwise add <style> elements
// that the policy blocks.
import { useEffect, useRef } from "react";
import { autocompletion, closeBrackets, completionKeymap, type CompletionContext, type CompletionResult, type CompletionSource } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { MySQL, PostgreSQL, SQLite, keywordCompletionSource, schemaCompletionSource, sql, type SQLDialect } from "@codemirror/lang-sql";
import { bracketMatching, defaultHighlightStyle, foldGutter, foldKeymap, HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { Compartment, EditorState } from "@codemirror/state";
import {
  EditorView,
  drawSelection,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  placeholder as placeholderExt,
} from "@codemirror/view";
import { errorMark, setErrorLine, setErrorMark } from "./errorMark";
import { aliasColumnCompletion, compareCompletionLabels } from "./rules";
import { useLatest } from "../shell/hooks/useLatest";
import "./editor.css";

export function dialectFor(dbType: string | undefined): SQLDialect {
  if (dbType === "postgres") return PostgreSQL;
  if (dbType === "sqlite") return SQLite;
  // Every other engine, SQL Server included, gets the MySQL dialect.
  return MySQL;
}

// A dialect's keyword completions, built once: built for each completion
// asked, as at every key typed, a list of several hundred entries was made
// and dropped each time.
const keywordSources = new Map<SQLDialect, CompletionSource>();
function keywordSourceOf(dialect: SQLDialect): CompletionSource {
  let source = keywordSources.get(dialect);
  if (!source) keywordSources.set(dialect, (source = keywordCompletionSource(dialect, false)));
  return source;
}

const darkTheme = EditorView.theme(
  {
    "&": { backgroundColor: "var(--bg-surface)", color: "var(--text-primary)" },
    ".cm-gutters": { backgroundColor: "var(--bg-surface)", color: "var(--text-muted)", border: "none" },
    ".cm-activeLine": { backgroundColor: "rgba(91,141,239,0.08)" },
    ".cm-activeLineGutter": { backgroundColor: "rgba(91,141,239,0.12)" },
    "&.cm-focused .cm-cursor": { borderLeftColor: "var(--text-primary)" },
    ".cm-selectionBackground, &.cm-focused .cm-selectionBackground": { backgroundColor: "var(--accent-dim)" },
  },
  { dark: true },
);
// The default style's colours are made for a white page; on the dark page
// each of them takes a light counterpart of the same role.
const DARK_COLOURS: Record<string, string> = {
  "#404740": "#8b949e", // meta
  "#708": "#ff7b72", // keywords
  "#219": "#79c0ff", // atoms, booleans
  "#164": "#79c0ff", // numbers
  "#a11": "#a5d6ff", // strings
  "#e40": "#ffa657", // regular expressions, escapes
  "#00f": "#d2a8ff", // defined names
  "#30a": "#ffa657", // local names
  "#085": "#ffa657", // type names
  "#167": "#ffa657", // class names
  "#256": "#79c0ff", // special names
  "#00c": "#d2a8ff", // property names
  "#940": "#8b949e", // comments
  "#f00": "#f85149", // invalid
};
const darkHighlight = HighlightStyle.define(
  defaultHighlightStyle.specs.map((s) => (typeof s.color === "string" ? { ...s, color: DARK_COLOURS[s.color] ?? "#e6edf3" } : s)),
  { themeType: "dark" },
);
const darkLook = [darkTheme, syntaxHighlighting(darkHighlight)];

const lightTheme = EditorView.theme({
  "&": { backgroundColor: "var(--bg-surface)", color: "var(--text-primary)" },
  ".cm-gutters": { backgroundColor: "var(--bg-elevated)", color: "var(--text-muted)", border: "none" },
});
const lightLook = [lightTheme, syntaxHighlighting(defaultHighlightStyle)];
// Typing over a selection: the editor replaces the selected text with the
// key itself; the keys after it are typed by the browser as usual. Left to
// itself, the browser's editing command keeps the replaced token's colour as
// an inline style on the new text, which the page's style policy blocks and
// reports.
const typeOverSelection = EditorView.domEventHandlers({
  beforeinput(e, view) {
    if (e.isComposing || e.inputType !== "insertText" || !e.data) return false;
    const sel = view.state.selection;
    if (sel.ranges.every((r) => r.empty)) return false;
    // Brackets typed over a selection wrap it: that stays with the editor.
    const { from, to } = sel.main;
    const insert = () => view.state.update(view.state.replaceSelection(e.data!), { userEvent: "input.type", scrollIntoView: true });
    if (view.state.facet(EditorView.inputHandler).some((h) => h(view, from, to, e.data!, insert))) {
      e.preventDefault();
      return true;
    }
    // The editor writes this one key itself: changing the document and then
    // leaving the key to the browser lost it.
    e.preventDefault();
    view.dispatch(insert());
    return true;
  },
});
const baseTheme = EditorView.theme({
  "&": { height: "100%", fontSize: "13px" },
  ".cm-scroller": { fontFamily: "var(--font-mono)", overflow: "auto" },
  ".cm-placeholder": { color: "var(--text-muted)" },
  // The library marks keywords with a key emoji that the usual Linux fonts
  // lack (an empty box); a letter reads everywhere.
  ".cm-completionIcon-keyword:after": { content: "'K'", fontWeight: "bold" },
});

export interface CodeEditorProps {
  value: string;
  onChange(value: string): void;
  dbType: string | undefined;
  schema: Record<string, string[]>;
  dark: boolean;
  placeholder: string;
  height: number;
  // Lets the tab read the current selection and the view.
  onView?(view: EditorView | null): void;
  // Offset in the text where the last error happened, marked until the text changes.
  errorAt?: number | null;
  // The line (from 1) of the last error and its text, marked in the gutter until the text changes.
  errorLine?: { line: number; text: string } | null;
  // Takes the keyboard once it is made, so typing at once reaches it.
  autoFocus?: boolean;
}

// Ctrl+Enter belongs to the tab (run), not to the editor (blank line).
export function CodeEditor(props: CodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  // The effects below make the editor once; they read the props of now.
  const latest = useLatest(props);
  const language = useRef(new Compartment());
  const theme = useRef(new Compartment());
  // Texts this editor reported and the parent has not yet given back. A
  // render that still carries one of them is behind the typing, not a new
  // text: writing it into the editor dropped the keys typed since.
  const reported = useRef(new Set<string>());

  useEffect(() => {
    const el = host.current!;
    const shadow = el.shadowRoot ?? el.attachShadow({ mode: "open" });
    const mount = document.createElement("div");
    mount.style.height = "100%";
    shadow.appendChild(mount);
    const aliasSource = (ctx: CompletionContext): CompletionResult | null => {
      const r = aliasColumnCompletion(ctx.state.doc.toString(), ctx.pos, ctx.explicit, latest.current.schema);
      if (!r) return null;
      return {
        from: r.from,
        options: r.options.map((o) => ({ label: o.label, detail: o.detail, type: "property" })),
        validFor: /^\w*$/,
      };
    };
    const keywordSource = (ctx: CompletionContext) => keywordSourceOf(dialectFor(latest.current.dbType))(ctx);
    // The schema's completions, built again only when the schema or the
    // dialect changes.
    let schemaBuilt: { dialect: SQLDialect; schema: Record<string, string[]>; source: CompletionSource } | null = null;
    const schemaSource = (ctx: CompletionContext) => {
      const dialect = dialectFor(latest.current.dbType);
      const schema = latest.current.schema;
      if (schemaBuilt?.dialect !== dialect || schemaBuilt.schema !== schema) schemaBuilt = { dialect, schema, source: schemaCompletionSource({ dialect, schema }) };
      return schemaBuilt.source(ctx);
    };
    const v = new EditorView({
      root: shadow,
      parent: mount,
      state: EditorState.create({
        doc: latest.current.value,
        extensions: [
          lineNumbers(),
          highlightActiveLineGutter(),
          foldGutter(),
          history(),
          drawSelection(),
          bracketMatching(),
          closeBrackets(),
          highlightActiveLine(),
          highlightSelectionMatches(),
          placeholderExt(latest.current.placeholder),
          autocompletion({
            override: [keywordSource, schemaSource, aliasSource],
            activateOnTyping: true,
            maxRenderedOptions: 60,
            compareCompletions: (a, b) => compareCompletionLabels(a.sortText || a.label, b.sortText || b.label),
          }),
          keymap.of([...completionKeymap, ...searchKeymap, ...historyKeymap, ...foldKeymap, ...defaultKeymap.filter((b) => b.key !== "Mod-Enter"), indentWithTab]),
          language.current.of(sql({ dialect: dialectFor(latest.current.dbType), upperCaseKeywords: false })),
          theme.current.of(latest.current.dark ? darkLook : lightLook),
          baseTheme,
          typeOverSelection,
          errorMark,
          EditorView.updateListener.of((u) => {
            if (!u.docChanged) return;
            const text = u.state.doc.toString();
            const seen = reported.current;
            seen.add(text);
            // A parent that never gives texts back must not make this grow.
            if (seen.size > 64) seen.delete(seen.values().next().value!);
            latest.current.onChange(text);
          }),
        ],
      }),
    });
    view.current = v;
    latest.current.onView?.(v);
    if (latest.current.autoFocus) v.focus();
    return () => {
      // eslint-disable-next-line react-hooks/exhaustive-deps -- the parent's handler of now, not of the mount, hears that the view went
      latest.current.onView?.(null);
      v.destroy();
      view.current = null;
      mount.remove();
    };
    // The view is made once, from the first render's props; later changes arrive through the effects below.
  }, [latest]);

  useEffect(() => {
    const v = view.current;
    if (!v) return;
    const seen = reported.current;
    if (v.state.doc.toString() === props.value) {
      seen.clear();
      return;
    }
    if (seen.has(props.value)) return;
    seen.clear();
    v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: props.value } });
  }, [props.value]);

  useEffect(() => {
    const v = view.current;
    if (!v) return;
    const at = props.errorAt ?? null;
    const inside = at !== null && at <= v.state.doc.length ? at : null;
    v.dispatch({
      effects: inside === null ? [setErrorMark.of(null)] : [setErrorMark.of(inside), EditorView.scrollIntoView(inside, { y: "center" })],
    });
  }, [props.errorAt]);

  const errorLineKey = props.errorLine ? `${props.errorLine.line}\n${props.errorLine.text}` : "";
  useEffect(() => {
    const v = view.current;
    if (!v) return;
    const mark = errorLineKey ? { line: Number(errorLineKey.slice(0, errorLineKey.indexOf("\n"))), text: errorLineKey.slice(errorLineKey.indexOf("\n") + 1) } : null;
    const inside = mark && mark.line <= v.state.doc.lines ? mark : null;
    v.dispatch({
      effects: inside ? [setErrorLine.of(inside), EditorView.scrollIntoView(v.state.doc.line(inside.line).from, { y: "center" })] : [setErrorLine.of(null)],
    });
  }, [errorLineKey]);

  useEffect(() => {
    view.current?.dispatch({
      effects: language.current.reconfigure(sql({ dialect: dialectFor(props.dbType), upperCaseKeywords: false })),
    });
  }, [props.dbType]);

  useEffect(() => {
    view.current?.dispatch({ effects: theme.current.reconfigure(props.dark ? darkLook : lightLook) });
  }, [props.dark]);

  return <div ref={host} className="sql-code-editor" data-testid="sql-code-editor" style={{ height: props.height }} />;
}
