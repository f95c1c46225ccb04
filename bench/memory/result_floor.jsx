// The least a window needs to show what the result stage shows: the React
// floor's heading, a CodeMirror editor holding the query, made with the
// extensions and the library build the SQL editor uses (in a shadow root,
// as ours), and a plain React table of the rows in view, taken from one
// 500-row page of the result held in the page as the grid holds it.
// bench/memory/run bundles it as react_floor.jsx is and gives the page its
// query and rows in `floorQuery` and `floorRows` (read from the server).
import { createRoot } from "react-dom/client";
import { useEffect, useRef } from "react";
import { autocompletion, closeBrackets, completionKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { MySQL, keywordCompletionSource, schemaCompletionSource, sql } from "@codemirror/lang-sql";
import { bracketMatching, defaultHighlightStyle, foldGutter, foldKeymap, syntaxHighlighting } from "@codemirror/language";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { EditorState } from "@codemirror/state";
import { EditorView, drawSelection, highlightActiveLine, highlightActiveLineGutter, keymap, lineNumbers } from "@codemirror/view";

const { floorQuery, floorRows, floorColumns } = window;
const ROW_HEIGHT = 24;
const EDITOR_HEIGHT = 200;

function Editor() {
  const host = useRef(null);
  useEffect(() => {
    const shadow = host.current.attachShadow({ mode: "open" });
    const mount = document.createElement("div");
    mount.style.height = "100%";
    shadow.appendChild(mount);
    const view = new EditorView({
      root: shadow,
      parent: mount,
      state: EditorState.create({
        doc: floorQuery,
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
          autocompletion({
            override: [keywordCompletionSource(MySQL, false), schemaCompletionSource({ dialect: MySQL, schema: { bench_rows: floorColumns } })],
            activateOnTyping: true,
            maxRenderedOptions: 60,
          }),
          keymap.of([...completionKeymap, ...searchKeymap, ...historyKeymap, ...foldKeymap, ...defaultKeymap, indentWithTab]),
          sql({ dialect: MySQL, upperCaseKeywords: false }),
          syntaxHighlighting(defaultHighlightStyle),
          EditorView.theme({ "&": { height: "100%", fontSize: "13px" } }),
        ],
      }),
    });
    return () => view.destroy();
  }, []);
  return <div ref={host} style={{ height: EDITOR_HEIGHT }} />;
}

function Screen() {
  const box = window.innerHeight - EDITOR_HEIGHT - 80;
  const shown = floorRows.slice(0, Math.ceil(box / ROW_HEIGHT) + 1);
  return (
    <main>
      <h1>Connections</h1>
      <Editor />
      <div style={{ height: box, overflow: "hidden" }}>
        <table>
          <thead>
            <tr>
              {floorColumns.map((c) => (
                <th key={c}>{c}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {shown.map((r, i) => (
              <tr key={i} style={{ height: ROW_HEIGHT, whiteSpace: "nowrap" }}>
                {r.map((v, j) => (
                  <td key={j}>{v ?? "NULL"}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </main>
  );
}

createRoot(document.getElementById("root")).render(<Screen />);
