import { act } from "react";
import { createRoot } from "react-dom/client";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it, vi } from "vitest";

const sent: string[] = [];
vi.mock("../ipc", () => ({
  invoke: (cmd: string, args: { sql?: string }) => {
    if (cmd === "execute_query") {
      sent.push(args.sql ?? "");
      return Promise.resolve({ columns: ["a"], column_types: ["INT"], rows: [["1"]], rows_total: 1, execution_ms: 1, truncated: false });
    }
    return Promise.resolve([]);
  },
  listen: () => Promise.resolve(() => {}),
}));

import { useAppStore } from "../store/appStore";
import { SplitQueryTab } from "./SplitQueryTab";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom lays nothing out; the editor measures text ranges when it draws.
Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

let unmount = () => {};
afterEach(() => {
  act(() => unmount());
  document.body.innerHTML = "";
});

describe("split editor pane", () => {
  it("runs the text the editor shows, even when the key comes before the render of the last typing", async () => {
    useAppStore.setState({ connections: [{ id: "c1", name: "one", db_type: "mysql", host: "h", port: 1, username: "u" }] });
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    unmount = () => root.unmount();
    await act(async () => root.render(<SplitQueryTab connectionId="c1" database="d" />));
    const pane = host.querySelectorAll<HTMLElement>("[data-testid=split-pane]")[1];
    // The editor draws inside a shadow root of its host.
    const shadow = [...pane.querySelectorAll("*")].find((e) => e.shadowRoot)?.shadowRoot;
    const view = EditorView.findFromDOM(shadow?.querySelector(".cm-editor") as HTMLElement);
    if (!view) throw new Error("no editor view");
    const type = (text: string) => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });

    await act(async () => type("SELECT SLEEP(30)"));
    // The typing's render has not happened when the key arrives (outside
    // act, as in a browser, React draws it later).
    const actEnv = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    actEnv.IS_REACT_ACT_ENVIRONMENT = false;
    type("SELECT 22");
    pane.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true }));
    actEnv.IS_REACT_ACT_ENVIRONMENT = true;
    await act(async () => {});
    expect(sent).toEqual(["SELECT 22"]);
  });
});
