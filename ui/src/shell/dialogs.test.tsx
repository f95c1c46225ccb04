import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../ipc", () => ({ invoke: () => Promise.reject("not here") }));

import { alertDialog, confirmDialog, promptDialog } from "./dialogs";
import { DialogHost } from "./DialogHost";
import { ErrorBoundary } from "./ErrorBoundary";
import { buildMenus, type MenuHandlers } from "./MainMenuBar";
import { textsFor } from "../texts";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function mount(node: React.ReactNode) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  await act(async () => root.render(node));
  return { host, root };
}
const box = () => document.querySelector("[data-testid=queued-dialog]") as HTMLElement | null;
async function key(k: string) {
  await act(async () => {
    box()!.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
  });
}
async function click(el: Element) {
  await act(async () => (el as HTMLElement).click());
}

afterEach(() => {
  document.body.innerHTML = "";
});

describe("dialog queue", () => {
  it("shows one request at a time, in order, each settling its own promise", async () => {
    const { root } = await mount(<DialogHost />);
    let first: Promise<boolean>;
    let second: Promise<boolean>;
    await act(async () => {
      first = confirmDialog({ title: "First", message: "one" });
      second = confirmDialog({ title: "Second", message: "two", danger: true, okLabel: "Drop" });
    });
    expect(document.querySelectorAll("[data-testid=queued-dialog]")).toHaveLength(1);
    expect(box()!.textContent).toContain("First");
    await key("Escape");
    await expect(first!).resolves.toBe(false);
    expect(box()!.textContent).toContain("⚠");
    const ok = box()!.querySelector("[data-testid=dialog-ok]")!;
    expect(ok.textContent).toBe("Drop");
    expect(ok.className).toContain("btn-danger");
    await click(ok);
    await expect(second!).resolves.toBe(true);
    expect(box()).toBeNull();
    root.unmount();
  });

  it("prompts: Escape yields null, Enter yields the text, an empty field yields an empty text", async () => {
    const { root } = await mount(<DialogHost />);
    let p: Promise<string | null>;
    await act(async () => {
      p = promptDialog({ title: "Name", message: "", defaultValue: "orders" });
    });
    const input = box()!.querySelector("input")!;
    expect(input.value).toBe("orders");
    expect(document.activeElement).toBe(input);
    await key("Escape");
    await expect(p!).resolves.toBeNull();

    await act(async () => {
      p = promptDialog({ title: "Name", message: "", defaultValue: "x" });
    });
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      const el = box()!.querySelector("input")!;
      setter.call(el, "");
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await key("Enter");
    await expect(p!).resolves.toBe("");
    root.unmount();
  });

  it("a dangerous confirmation waits on Cancel; a plain one and a dangerous alert wait on OK", async () => {
    const { root } = await mount(<DialogHost />);
    const focused = () => (document.activeElement as HTMLElement | null)?.dataset.testid;
    const cases: [() => Promise<unknown>, string][] = [
      [() => confirmDialog({ title: "Drop", message: "All data will be lost!", danger: true }), "dialog-cancel"],
      [() => confirmDialog({ title: "Refresh", message: "" }), "dialog-ok"],
      [() => alertDialog({ title: "Failed", message: "", danger: true }), "dialog-ok"],
    ];
    for (const [open, want] of cases) {
      let p: Promise<unknown>;
      await act(async () => {
        p = open();
      });
      expect(focused()).toBe(want);
      await key("Escape");
      await p!;
    }
    root.unmount();
  });

  it("an alert has no cancel button; a press on the backdrop cancels; messages are text, never markup", async () => {
    const { root } = await mount(<DialogHost />);
    const text = '<img src=x onerror="window.hit=1"> & <b>bold</b>\nline two';
    let a: Promise<void>;
    await act(async () => {
      a = alertDialog({ title: "Error", message: text });
    });
    expect(box()!.querySelectorAll("button")).toHaveLength(1);
    expect(box()!.querySelector(".dialog-message")!.textContent).toBe(text);
    expect(box()!.querySelector("img, b")).toBeNull();
    await act(async () => {
      document.querySelector(".dialog-backdrop")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    await expect(a!).resolves.toBeUndefined();
    expect(box()).toBeNull();
    root.unmount();
  });
});

describe("error boundary", () => {
  it("draws the panel with its label and draws the content again on retry", async () => {
    let fail = true;
    const Bomb = () => {
      if (fail) throw new Error("grid exploded");
      return <span>fine</span>;
    };
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { host, root } = await mount(
      <ErrorBoundary label="Results">
        <Bomb />
      </ErrorBoundary>,
    );
    expect(host.textContent).toContain("Something went wrong in the interface (Results)");
    expect(host.textContent).toContain("grid exploded");
    fail = false;
    await click(host.querySelector("button")!);
    expect(host.textContent).toBe("fine");
    root.unmount();
  });
});

describe("menus", () => {
  const noop = () => {};
  const handlers = new Proxy({}, { get: () => noop }) as MenuHandlers;

  const state = (over: Partial<Parameters<typeof buildMenus>[2]>) => ({
    activeKind: undefined,
    hasActive: false,
    knowledgeAddon: false,
    compact: false,
    closeActive: noop,
    exit: noop,
    refresh: noop,
    toggleCompact: noop,
    toggleFullscreen: noop,
    ...over,
  });
  const entry = (menus: ReturnType<typeof buildMenus>, label: string) =>
    menus.flatMap((m) => m.entries).find((e) => !e.sep && e.label === label) as { disabled?: boolean; reason?: string; checked?: boolean; action?: () => void };

  // Every disabled entry says why.
  it.each<[string | undefined, boolean, boolean, boolean, boolean]>([
    [undefined, false, true, true, true],
    ["query", true, false, true, true],
    ["table-data", true, false, false, false],
    ["table-structure", true, false, false, false],
    ["er-diagram", true, false, true, false],
  ])("active kind %s", (kind, hasActive, closeDisabled, exportDisabled, refreshDisabled) => {
    const menus = buildMenus(textsFor("en"), handlers, state({ activeKind: kind, hasActive }));
    for (const [label, disabled] of [["Close Tab", closeDisabled], ["Export as CSV/JSON", exportDisabled], ["Refresh", refreshDisabled]] as const) {
      expect(!!entry(menus, label).disabled).toBe(disabled);
      expect(!!entry(menus, label).reason).toBe(disabled);
    }
    expect(entry(menus, "Exit").action).toBe(noop);
    expect(entry(menus, "Lorebench (LLM knowledge)")).toBeUndefined();
  });

  it("turns the compact layout on and off, and offers full screen", () => {
    const on = buildMenus(textsFor("en"), handlers, state({ compact: true }));
    expect(entry(on, "Compact View").checked).toBe(true);
    expect(entry(buildMenus(textsFor("en"), handlers, state({})), "Compact View").checked).toBe(false);
    expect(entry(on, "Full Screen").disabled).toBeFalsy();
  });

  it("offers the knowledge entry only with the add-on", () => {
    const menus = buildMenus(textsFor("en"), handlers, state({ knowledgeAddon: true }));
    expect(menus.map((m) => m.title)).toEqual(["File", "Connection", "Table", "Tools", "View", "Help"]);
    expect(entry(menus, "Lorebench (LLM knowledge)").action).toBe(noop);
  });
});
