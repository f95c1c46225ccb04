import { afterEach, describe, expect, it } from "vitest";
import { installKeyGuards, isMenuKey, keyName, spendKeyInFlight } from "./keys";

let remove: (() => void) | null = null;
afterEach(() => {
  remove?.();
  remove = null;
  document.body.innerHTML = "";
});

const press = (target: EventTarget, init: KeyboardEventInit) => {
  const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
};

describe("key names", () => {
  it.each([
    ["Tab", { key: "Tab", code: "Tab", keyCode: 9 }, "Tab"],
    ["WebKitGTK's Shift+Tab", { key: "Unidentified", code: "Tab", keyCode: 9 }, "Tab"],
    ["an unknown key elsewhere", { key: "Unidentified", code: "IntlRo", keyCode: 193 }, "Unidentified"],
    ["Enter", { key: "Enter", code: "Enter", keyCode: 13 }, "Enter"],
  ])("%s", (_n, e, name) => expect(keyName(e)).toBe(name));

  it.each([
    [{ key: "ContextMenu", shiftKey: false }, true],
    [{ key: "F10", shiftKey: true }, true],
    [{ key: "F10", shiftKey: false }, false],
    [{ key: "F10", shiftKey: true, ctrlKey: true }, false],
  ])("menu key %j", (e, is) => expect(isMenuKey({ ctrlKey: false, altKey: false, metaKey: false, ...e })).toBe(is));
});

describe("the page's key guards", () => {
  it("spends the key being delivered, and no key once its delivery is over", () => {
    remove = installKeyGuards(window);
    const field = document.body.appendChild(document.createElement("input"));
    let seen = false;
    field.addEventListener("keydown", () => spendKeyInFlight(), { once: true });
    window.addEventListener("keydown", (e) => (seen = e.defaultPrevented), { once: true });
    const e = press(field, { key: "Enter" });
    expect(e.defaultPrevented).toBe(true);
    expect(seen).toBe(true);
    const later = press(field, { key: "a" });
    spendKeyInFlight();
    expect(later.defaultPrevented).toBe(false);
  });

  it("swallows the menu event after a menu key a screen took, and only that one", () => {
    remove = installKeyGuards(window);
    const row = document.body.appendChild(document.createElement("div"));
    let opened = 0;
    row.addEventListener("contextmenu", () => opened++);
    const menu = () => {
      const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      row.dispatchEvent(e);
      return e.defaultPrevented;
    };
    row.addEventListener("keydown", (e) => e.preventDefault(), { once: true });
    press(row, { key: "F10", shiftKey: true });
    expect(menu()).toBe(true);
    expect(opened).toBe(0);
    // A right click after it is the pointer's own.
    expect(menu()).toBe(false);
    expect(opened).toBe(1);
    // A menu key no screen took leaves the engine's menu alone.
    press(row, { key: "ContextMenu" });
    expect(menu()).toBe(false);
    expect(opened).toBe(2);
  });
});
