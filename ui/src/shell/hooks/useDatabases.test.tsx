import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Connection } from "../../store/types";

// Each read waits until the test answers it, so answers can come late or out of order.
const reads: { id: string; resolve(names: string[]): void; reject(e: unknown): void }[] = [];
vi.mock("../../api/catalog", () => ({
  listDatabases: (conn: Connection) => new Promise<string[]>((resolve, reject) => reads.push({ id: conn.id, resolve, reject })),
}));

import { useDatabases, type DatabaseListEvents } from "./useDatabases";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const profile = (id: string) => ({ id, name: id, db_type: "mysql" }) as unknown as Connection;
let root: Root | null = null;
let shown: string[] = [];
function Probe(p: { conn?: Connection; on?: DatabaseListEvents; attempt?: number }) {
  shown = useDatabases(p.conn, p.on, p.attempt);
  return null;
}
async function render(p: { conn?: Connection; on?: DatabaseListEvents; attempt?: number }) {
  root ??= createRoot(document.createElement("div"));
  await act(async () => root!.render(<Probe {...p} />));
}
const answer = (i: number, names: string[]) => act(async () => reads[i].resolve(names));

afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  reads.length = 0;
  shown = [];
});

describe("useDatabases", () => {
  it("shows the list of the current connection only: it empties at a change and drops the late answer", async () => {
    const list = vi.fn();
    await render({ conn: profile("a"), on: { list } });
    await answer(0, ["shop"]);
    expect(shown).toEqual(["shop"]);
    await render({ conn: profile("b"), on: { list } });
    expect(shown).toEqual([]);
    await render({ conn: profile("c"), on: { list } });
    await answer(2, ["crm"]);
    await answer(1, ["old"]);
    expect(shown).toEqual(["crm"]);
    expect(list.mock.calls).toEqual([[["shop"]], [["crm"]]]);
  });

  it("reads again for another connection or a new attempt, not for a reloaded profile of the same one", async () => {
    await render({ conn: profile("a") });
    await render({ conn: profile("a") });
    expect(reads.map((r) => r.id)).toEqual(["a"]);
    await render({ conn: profile("a"), attempt: 1 });
    expect(reads.map((r) => r.id)).toEqual(["a", "a"]);
    await render({ conn: undefined, attempt: 1 });
    expect(reads).toHaveLength(2);
    expect(shown).toEqual([]);
  });

  it("empties the list and tells the screen when the read fails", async () => {
    const error = vi.fn();
    await render({ conn: profile("a"), on: { error } });
    await answer(0, ["shop"]);
    await render({ conn: profile("a"), on: { error }, attempt: 1 });
    await act(async () => reads[1].reject("Access denied"));
    expect(shown).toEqual([]);
    expect(error).toHaveBeenCalledWith("Access denied");
  });
});
