import { act } from "react";
import { createRoot } from "react-dom/client";
import { currentCompletions, startCompletion } from "@codemirror/autocomplete";
import type { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it, vi } from "vitest";

import { CodeEditor } from "./CodeEditor";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let unmount = () => {};
afterEach(() => {
  act(() => unmount());
  document.body.innerHTML = "";
});

describe("code editor and the text its parent holds", () => {
  it("a render behind the typing keeps the keys typed since; a new text from the parent replaces the editor's", async () => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    unmount = () => root.unmount();
    let view: EditorView | null = null;
    const reported: string[] = [];
    const draw = (value: string) =>
      root.render(
        <CodeEditor
          value={value}
          onChange={(t) => reported.push(t)}
          onView={(v) => (view = v)}
          dbType="mysql"
          schema={{}}
          dark={false}
          placeholder=""
          height={100}
        />,
      );
    await act(async () => draw("SELECT 'typed over'"));
    const v = view as EditorView | null;
    if (!v) throw new Error("no editor view");
    const type = (key: string) => v.dispatch(v.state.replaceSelection(key));
    v.dispatch({ selection: { anchor: 0, head: v.state.doc.length } });
    type("S");
    type("E");
    expect(reported).toEqual(["S", "SE"]);

    // The parent draws the first report only after the second key.
    await act(async () => draw("S"));
    expect(v.state.doc.toString()).toBe("SE");
    await act(async () => draw("SE"));
    type("L");
    expect(v.state.doc.toString()).toBe("SEL");

    // A text the editor never reported, such as a recalled query, is written in.
    await act(async () => draw("SELECT 2"));
    expect(v.state.doc.toString()).toBe("SELECT 2");
    // And so is a text typed earlier that the parent brings back after the editor caught up.
    await act(async () => draw("S"));
    expect(v.state.doc.toString()).toBe("S");
  });
});

describe("code editor completions", () => {
  it("offer the dialect's keywords and the schema's tables, and follow a schema that changes", async () => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    unmount = () => root.unmount();
    let view: EditorView | null = null;
    const draw = (schema: Record<string, string[]>) =>
      root.render(<CodeEditor value="" onChange={() => {}} onView={(v) => (view = v)} dbType="mysql" schema={schema} dark={false} placeholder="" height={100} />);
    await act(async () => draw({ orders: ["id"] }));
    const v = view as EditorView | null;
    if (!v) throw new Error("no editor view");
    // The labels offered once the text is `text` and completion is asked.
    const offered = async (text: string) => {
      v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: text }, selection: { anchor: text.length } });
      startCompletion(v);
      for (let i = 0; i < 100 && currentCompletions(v.state).length === 0; i++) await act(async () => new Promise((r) => setTimeout(r, 10)));
      return currentCompletions(v.state).map((c) => c.label);
    };
    // Ordered without a collator: the first one loads locale data into the window.
    const collated = vi.spyOn(String.prototype, "localeCompare");
    expect(await offered("sel")).toContain("select");
    expect(await offered("SELECT * FROM ord")).toContain("orders");
    await act(async () => draw({ orders: ["id"], customers: ["name"] }));
    expect(await offered("SELECT * FROM cus")).toContain("customers");
    // Asked again, the keywords are the same ones.
    expect(await offered("upd")).toContain("update");
    expect(collated).not.toHaveBeenCalled();
    collated.mockRestore();
  });
});
