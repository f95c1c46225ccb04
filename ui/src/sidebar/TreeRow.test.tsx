import { Profiler, act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../ipc", () => ({ invoke: () => Promise.reject("not here") }));

import { useAppStore } from "../store/appStore";
import type { TreeNode } from "../store/types";
import { TreeRow } from "./TreeRow";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const tables: TreeNode[] = Array.from({ length: 300 }, (_, i) => ({ id: `D::t${i}`, type: "table", label: `t${i}`, connectionId: "c", database: "d" }));
const noop = () => {};

let unmount = () => {};
afterEach(() => {
  act(() => unmount());
  document.body.innerHTML = "";
  useAppStore.setState({ rowCounts: {} });
});

describe("tree rows and their counts", () => {
  it("a batch of counts redraws only the rows it counts; null takes a count away", async () => {
    const renders = new Map<string, number>();
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    unmount = () => root.unmount();
    const list = () =>
      tables.map((n) => (
        <Profiler key={n.id} id={n.id} onRender={(id) => renders.set(id, (renders.get(id) ?? 0) + 1)}>
          <TreeRow node={n} depth={3} branch={false} highlighted={false} closed={false} closedTitle="" focusable={false} onClick={noop} onContextMenu={noop} onFocus={noop} />
        </Profiler>
      ));
    await act(async () => root.render(list()));
    renders.clear();

    const count = (id: string) => host.querySelector(`[data-node-id="${id}"] .tree-count`)?.textContent;

    await act(async () => useAppStore.getState().setRowCounts(new Map([["D::t5", 1234], ["D::t7", 0], ["D::other", 9]])));
    expect([...renders.keys()].sort()).toEqual(["D::t5", "D::t7"]);
    expect(count("D::t5")).toBe((1234).toLocaleString());
    expect(count("D::t7")).toBe("0");
    expect(host.querySelectorAll(".tree-count").length).toBe(2);

    renders.clear();
    await act(async () => useAppStore.getState().setRowCounts(new Map<string, number | null>([["D::t5", null]])));
    expect([...renders.keys()]).toEqual(["D::t5"]);
    expect(count("D::t5")).toBeUndefined();
  });

  it("the MySQL family's counts are marked as the server's estimate", async () => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    unmount = () => root.unmount();
    useAppStore.setState({ connections: [{ id: "c", name: "m", db_type: "mariadb", host: "h", port: 1, username: "u" }] });
    await act(async () => root.render(<TreeRow node={tables[1]} depth={3} branch={false} highlighted={false} closed={false} closedTitle="" focusable={false} onClick={noop} onContextMenu={noop} onFocus={noop} />));
    await act(async () => useAppStore.getState().setRowCounts(new Map([["D::t1", 1234]])));
    const shown = host.querySelector<HTMLElement>(".tree-count")!;
    expect(shown.textContent).toBe(`~${(1234).toLocaleString()}`);
    expect(shown.title).toBe("Estimated from the server's statistics, not an exact row count");
    useAppStore.setState({ connections: [] });
  });
});
