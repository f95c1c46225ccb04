import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

// The event channel: handlers by event name, and whether each still listens.
const heard = new Map<string, Set<(e: { payload: unknown }) => void>>();
let refuse: unknown = null;
vi.mock("../../ipc", () => ({
  listen: async (event: string, handler: (e: { payload: unknown }) => void) => {
    if (refuse) throw refuse;
    const set = heard.get(event) ?? new Set();
    heard.set(event, set);
    set.add(handler);
    return () => set.delete(handler);
  },
}));

import { useLongTask, type LongTask } from "./useLongTask";
import { TaskProgress } from "./TaskProgress";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const emit = (event: string, payload: unknown) => act(async () => heard.get(event)?.forEach((h) => h({ payload })));
const listeners = (event: string) => heard.get(event)?.size ?? 0;

let root: Root | null = null;
let task!: LongTask<number[]>;
function Probe() {
  // Each event adds its number to the list.
  task = useLongTask<number, number[]>("step", [], (list, n) => [...list, n]);
  return null;
}
async function mount(node: React.ReactNode = <Probe />) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(node));
  return host;
}
// A piece of work the test finishes.
function pending() {
  let finish!: (e?: unknown) => void;
  const work = () => new Promise<void>((resolve, reject) => (finish = (e) => (e === undefined ? resolve() : reject(e))));
  return { work, finish: (e?: unknown) => act(async () => finish(e)) };
}

afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  heard.clear();
  refuse = null;
  document.body.innerHTML = "";
});

describe("useLongTask", () => {
  it("folds the events heard while the work runs, from the start it is given, and stops listening at the end", async () => {
    await mount();
    expect(task.stage).toBe("idle");
    await emit("step", 9);
    const { work, finish } = pending();
    let ran!: Promise<void>;
    await act(async () => {
      ran = task.run(work, { start: [0] });
    });
    expect(task.running).toBe(true);
    await emit("step", 1);
    await emit("step", 2);
    expect(task.progress).toEqual([0, 1, 2]);
    await finish();
    await act(() => ran);
    await emit("step", 3);
    expect(task.stage).toBe("done");
    expect(task.progress).toEqual([0, 1, 2]);
    expect(listeners("step")).toBe(0);
  });

  it("hands a failure of the work or of the listener to fail, and ends the run either way", async () => {
    await mount();
    const fail = vi.fn();
    const { work, finish } = pending();
    let ran!: Promise<void>;
    await act(async () => {
      ran = task.run(work, { fail });
    });
    await finish("Disk full");
    await act(() => ran);
    expect(fail).toHaveBeenCalledWith("Disk full");
    expect(task.stage).toBe("done");

    refuse = "socket closed";
    const never = vi.fn(async () => undefined);
    await act(() => task.run(never, { fail }));
    expect(never).not.toHaveBeenCalled();
    expect(fail).toHaveBeenLastCalledWith("socket closed");
    expect(task.stage).toBe("done");
  });

  it("stops listening when the dialog goes in the middle of a run", async () => {
    await mount();
    const { work } = pending();
    await act(async () => {
      void task.run(work);
    });
    expect(listeners("step")).toBe(1);
    await act(async () => root!.unmount());
    root = null;
    expect(listeners("step")).toBe(0);
  });
});

describe("TaskProgress", () => {
  it.each([
    ["the share done, and the item in hand", { done: 1, total: 4, item: "orders" }, "1 / 4 · orders", "25%", "tool-bar "],
    ["nothing of nothing as empty", { done: 0, total: 0 }, "0 / 0", "0%", "tool-bar "],
    ["counts in the language's grouping", { done: 2322, total: 12000 }, "2,322 / 12,000", "19%", "tool-bar "],
    ["a fill it is given, in red after a failure", { done: 2, total: 3, percent: 100, failed: true }, "2 / 3", "100%", "tool-bar red"],
  ])("draws %s", async (_, props, count, width, bar) => {
    const host = await mount(
      <TaskProgress status="⟳" countTestid="count" {...props}>
        <span data-testid="note">2 × error</span>
      </TaskProgress>,
    );
    expect(host.querySelector("[data-testid=count]")!.textContent).toBe(count);
    expect(host.querySelector("[data-testid=note]")).not.toBeNull();
    const fill = host.querySelector<HTMLElement>(".tool-bar > div")!;
    expect(fill.style.width).toBe(width);
    expect(fill.parentElement!.className).toBe(bar);
  });
});
