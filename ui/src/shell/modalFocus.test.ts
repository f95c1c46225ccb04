import { afterEach, describe, expect, it } from "vitest";
import { installModalFocus, nextStop, tabStops } from "./modalFocus";

// jsdom lays nothing out: every element counts as shown.
const shown = () => true;
const flush = () => new Promise((r) => setTimeout(r, 0));
const tab = (shiftKey = false) => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true }));
const active = () => (document.activeElement as HTMLElement | null)?.id;

let remove: (() => void) | null = null;
afterEach(() => {
  remove?.();
  remove = null;
  document.body.innerHTML = "";
});

describe("Tab stops of a dialog", () => {
  it("keeps enabled, reachable controls only, in document order", () => {
    document.body.innerHTML = `<div id="m">
      <button id="a"></button><button id="off" disabled></button><input id="h" type="hidden">
      <div id="skip" tabindex="-1"></div><div hidden><button id="in-hidden"></button></div>
      <span id="b" tabindex="0"></span><select id="c"></select></div>`;
    expect(tabStops(document.getElementById("m")!, shown).map((e) => e.id)).toEqual(["a", "b", "c"]);
  });

  it.each([
    ["forward from the last wraps to the first", "c", false, "a"],
    ["back from the first wraps to the last", "a", true, "c"],
    ["forward in the middle moves on", "a", false, "b"],
    ["from outside enters at the first", "outside", false, "a"],
    ["back from outside enters at the last", "outside", true, "c"],
  ])("%s", (_name, from, back, to) => {
    document.body.innerHTML = `<button id="outside"></button><div id="m"><button id="a"></button><button id="b"></button><button id="c"></button></div>`;
    const stops = tabStops(document.getElementById("m")!, shown);
    expect(nextStop(stops, document.getElementById(from), back)?.id).toBe(to);
  });
});

describe("the page's modal focus", () => {
  it("moves focus into a dialog that opens, keeps Tab inside it, and gives focus back when it closes", async () => {
    document.body.innerHTML = `<button id="opener"></button><button id="behind"></button>`;
    remove = installModalFocus(document, shown);
    document.getElementById("opener")!.focus();
    const modal = document.createElement("div");
    modal.className = "modal-backdrop";
    modal.innerHTML = `<div><input id="first"><button id="last"></button></div>`;
    document.body.appendChild(modal);
    await flush();
    expect(active()).toBe("first");
    tab();
    expect(active()).toBe("last");
    tab();
    expect(active()).toBe("first");
    tab(true);
    expect(active()).toBe("last");
    modal.remove();
    await flush();
    expect(active()).toBe("opener");
  });

  it("a queued question above a dialog takes Tab, and focus returns to the dialog's own button after it", async () => {
    document.body.innerHTML = `<div class="modal-backdrop"><button id="ask"></button><button id="other"></button></div>`;
    remove = installModalFocus(document, shown);
    document.getElementById("ask")!.focus();
    const question = document.createElement("div");
    question.className = "dialog-backdrop";
    question.style.zIndex = "20000";
    question.innerHTML = `<button id="keep"></button><button id="drop"></button>`;
    document.body.appendChild(question);
    document.getElementById("keep")!.focus();
    await flush();
    tab();
    expect(active()).toBe("drop");
    tab();
    expect(active()).toBe("keep");
    question.remove();
    await flush();
    expect(active()).toBe("ask");
  });

  it("leaves Tab alone with no dialog open, and to a control that used it", async () => {
    document.body.innerHTML = `<button id="a"></button><div class="modal-backdrop"><textarea id="editor"></textarea><button id="b"></button></div>`;
    remove = installModalFocus(document, shown);
    await flush();
    const editor = document.getElementById("editor")!;
    editor.focus();
    editor.addEventListener("keydown", (e) => e.preventDefault(), { once: true });
    editor.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true }));
    expect(active()).toBe("editor");
    document.querySelector(".modal-backdrop")!.remove();
    await flush();
    const plain = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
    window.dispatchEvent(plain);
    expect(plain.defaultPrevented).toBe(false);
  });
});

describe("Tab from a control that lost its place", () => {
  it.each([
    ["forward from a disabled button goes to the stop after it", false, "c"],
    ["back from a disabled button goes to the stop before it", true, "a"],
  ])("%s", (_name, back, to) => {
    document.body.innerHTML = `<div id="m"><button id="a"></button><button id="b" disabled></button><button id="c"></button></div>`;
    const stops = tabStops(document.getElementById("m")!, shown);
    expect(nextStop(stops, document.getElementById("b"), back)?.id).toBe(to);
  });

  it("a pressed button that was disabled keeps its place for the next Tab, and WebKitGTK's Shift+Tab stays inside", async () => {
    document.body.innerHTML = `<button id="behind"></button><div class="modal-backdrop"><input id="first"><button id="test"></button><button id="save"></button></div>`;
    remove = installModalFocus(document, shown);
    await flush();
    const test = document.getElementById("test") as HTMLButtonElement;
    test.focus();
    test.blur();
    test.disabled = true;
    expect(document.activeElement).toBe(document.body);
    tab();
    expect(active()).toBe("save");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Unidentified", code: "Tab", keyCode: 9, shiftKey: true, bubbles: true, cancelable: true }));
    expect(active()).toBe("first");
  });
});
