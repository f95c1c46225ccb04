import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

const invoked: { cmd: string; args: unknown }[] = [];
vi.mock("../ipc", () => ({
  invoke: (cmd: string, args: unknown) => {
    invoked.push({ cmd, args });
    return cmd === "test_connection" ? Promise.reject("Access denied for user 'root'@'h' (1045)") : Promise.resolve(null);
  },
}));

import { DialogHost } from "../shell/DialogHost";
import { ConnectionEditor } from "./ConnectionEditor";
import type { Connection } from "../store/types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function mount(onSave: (c: Connection) => unknown, initial?: Connection) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  await act(async () =>
    createRoot(host).render(
      <>
        <ConnectionEditor initial={initial} existingGroups={[]} onSave={async (c) => void (await onSave(c))} onClose={() => undefined} />
        <DialogHost />
      </>,
    ),
  );
}
const q = (sel: string) => document.querySelector(sel) as HTMLElement;
async function type(sel: string, value: string) {
  const el = q(sel) as HTMLInputElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
async function click(el: Element) {
  await act(async () => (el as HTMLElement).click());
}
async function enter(sel: string) {
  await act(async () => q(sel).dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
}
const value = (id: string) => (q(`[data-testid=${id}]`) as HTMLInputElement).value;

afterEach(() => {
  document.body.innerHTML = "";
  invoked.length = 0;
});

describe("connection editor", () => {
  it("a URL fills the fields and keeps the name; a bad one raises the alert and changes nothing", async () => {
    await mount(() => undefined);
    await type("[data-testid=conn-name]", "Mine");
    await click(q(".modal-head .btn"));
    await type("[data-testid=conn-string]", "postgresql://a%40b:p%3Aw@db.example:5433/shop?sslmode=require");
    await enter("[data-testid=conn-string]");
    expect(q("[data-testid=conn-string]")).toBeNull();
    expect(["conn-name", "conn-host", "conn-port", "conn-user", "conn-password", "conn-database"].map(value)).toEqual([
      "Mine",
      "db.example",
      "5433",
      "a@b",
      "p:w",
      "shop",
    ]);
    await click(q(".modal-head .btn"));
    await type("[data-testid=conn-string]", "http://x");
    await enter("[data-testid=conn-string]");
    expect(q("[data-testid=queued-dialog]")).not.toBeNull();
    expect(q("[data-testid=conn-string]")).not.toBeNull();
    expect(value("conn-host")).toBe("db.example");
  });

  it("the test line shows the back-end's text as text; test and save keep the edited id", async () => {
    const saved: Connection[] = [];
    await mount((c) => saved.push(c), { id: "keep-me", name: "x", db_type: "mysql", host: "h", port: 3306, username: "root" });
    await click(q("[data-testid=editor-test]"));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    const line = q("[data-testid=editor-test-result]");
    expect(line.textContent).toContain("Access denied for user 'root'@'h' (1045)");
    expect(line.className).toContain("error-msg");
    expect(invoked.find((i) => i.cmd === "test_connection")?.args).toMatchObject({ conn: { id: "keep-me", host: "h" } });
    await click(q("[data-testid=editor-save]"));
    expect(saved.map((c) => [c.id, c.name])).toEqual([["keep-me", "x"]]);
  });

  it("a refused save stays in the editor with the back-end's text, and the retry keeps the same new id", async () => {
    const tried: Connection[] = [];
    await mount((c) => {
      tried.push(c);
      return tried.length === 1 ? Promise.reject("Cannot write /d/connections.json: Operation not permitted") : undefined;
    });
    await type("[data-testid=conn-name]", "Fresh");
    await click(q("[data-testid=editor-save]"));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(q("[data-testid=editor-save-error]").textContent).toContain("Cannot write /d/connections.json: Operation not permitted");
    expect(value("conn-name")).toBe("Fresh");
    await click(q("[data-testid=editor-save]"));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(q("[data-testid=editor-save-error]")).toBeNull();
    expect(tried.length).toBe(2);
    expect(tried[1].id).toBe(tried[0].id);
  });

  it("the timezone field takes a negative offset typed sign first", async () => {
    await mount(() => undefined);
    await type("[data-testid=conn-tz]", "-");
    await type("[data-testid=conn-tz]", "-45");
    expect(value("conn-tz")).toBe("-45");
    expect(q("[data-testid=conn-tz-label]").textContent).toContain("UTC-00:45");
  });

  it("a blank name cannot be saved", async () => {
    const saved: Connection[] = [];
    await mount((c) => saved.push(c));
    await type("[data-testid=conn-name]", "   ");
    expect((q("[data-testid=editor-save]") as HTMLButtonElement).disabled).toBe(true);
    await click(q("[data-testid=editor-save]"));
    expect(saved).toEqual([]);
  });
});
