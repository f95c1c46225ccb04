import { describe, expect, it } from "vitest";
import { focusStep, menuBarKey, menuKey, type BarState, type NavEntry } from "./menuNav";

describe("focusStep", () => {
  const all = [true, true, true, true];
  const menu = [true, false, true, false]; // entries 1 and 3 disabled
  const cases: Array<[string, boolean[], number, string, boolean, number | null]> = [
    ["next", all, 1, "ArrowRight", false, 2],
    ["back", all, 1, "ArrowLeft", false, 0],
    ["stops at the last header", all, 3, "ArrowRight", false, null],
    ["stops at the first header", all, 0, "ArrowLeft", false, null],
    ["Home", all, 2, "Home", false, 0],
    ["End", all, 1, "End", false, 3],
    ["Home where focus already is", all, 0, "Home", false, null],
    ["other keys are no move", all, 1, "ArrowDown", false, null],
    ["skips a disabled entry", menu, 0, "ArrowRight", true, 2],
    ["wraps past a disabled last entry", menu, 2, "ArrowRight", true, 0],
    ["wraps back to the last usable", menu, 0, "ArrowLeft", true, 2],
    ["from outside the menu, next is the first usable", menu, -1, "ArrowRight", true, 0],
    ["from outside the menu, back is the last usable", menu, -1, "ArrowLeft", true, 2],
    ["End passes a disabled last entry", menu, 0, "End", true, 2],
    ["nothing usable", [false, false], -1, "ArrowRight", true, null],
    ["one usable entry does not move", [false, true], 1, "ArrowRight", true, null],
  ];
  it.each(cases)("%s", (_, usable, at, key, wrap, to) => {
    expect(focusStep(usable, at, key, "ArrowLeft", "ArrowRight", wrap)).toBe(to);
  });
});

const on = (sub?: NavEntry[]): NavEntry => ({ usable: true, sub });
const off: NavEntry = { usable: false };

describe("menuKey", () => {
  // Open, a disabled entry, a submenu (its first entry disabled), and the last entry.
  const menu: NavEntry[] = [on(), off, on([off, on(), on()]), on()];
  const cases: Array<[string, number[], string, ReturnType<typeof menuKey>]> = [
    ["Down from nothing focuses the first", [], "ArrowDown", { kind: "focus", path: [0] }],
    ["Up from nothing focuses the last", [], "ArrowUp", { kind: "focus", path: [3] }],
    ["Down skips the disabled entry", [0], "ArrowDown", { kind: "focus", path: [2] }],
    ["Down wraps", [3], "ArrowDown", { kind: "focus", path: [0] }],
    ["Right opens the submenu at its first usable entry", [2], "ArrowRight", { kind: "focus", path: [2, 1] }],
    ["Enter opens the submenu too", [2], "Enter", { kind: "focus", path: [2, 1] }],
    ["Down moves inside the submenu", [2, 1], "ArrowDown", { kind: "focus", path: [2, 2] }],
    ["Left closes the submenu", [2, 2], "ArrowLeft", { kind: "focus", path: [2] }],
    ["Escape closes the submenu only", [2, 1], "Escape", { kind: "focus", path: [2] }],
    ["Escape closes the menu", [0], "Escape", { kind: "close" }],
    ["Enter chooses an entry", [2, 2], "Enter", { kind: "choose", path: [2, 2] }],
    ["Space chooses an entry", [3], " ", { kind: "choose", path: [3] }],
    ["Enter on nothing chooses nothing", [], "Enter", { kind: "focus", path: [] }],
    ["Right on a plain entry is not the menu's", [0], "ArrowRight", null],
    ["Left at the top is not the menu's", [0], "ArrowLeft", null],
    ["Tab leaves", [2, 1], "Tab", { kind: "leave" }],
    ["a letter is not the menu's", [0], "a", null],
  ];
  it.each(cases)("%s", (_n, path, key, move) => expect(menuKey(menu, path, key)).toEqual(move));

  it("a disabled entry is never chosen", () => {
    expect(menuKey([off, on()], [0], "Enter")).toEqual({ kind: "focus", path: [0] });
  });
});

describe("menuBarKey", () => {
  const menus: NavEntry[][] = [[on(), on()], [off, on()], [on([on()])]];
  const at = (title: number, open = false, path: number[] = []): BarState => ({ title, open, path });
  const cases: Array<[string, BarState, string, ReturnType<typeof menuBarKey>]> = [
    ["Right moves along the closed bar", at(0), "ArrowRight", { kind: "state", state: at(1) }],
    ["Left wraps to the last title", at(0), "ArrowLeft", { kind: "state", state: at(2) }],
    ["Down opens at the first usable entry", at(1), "ArrowDown", { kind: "state", state: at(1, true, [1]) }],
    ["Up opens at the last entry", at(0), "ArrowUp", { kind: "state", state: at(0, true, [1]) }],
    ["Enter opens", at(0), "Enter", { kind: "state", state: at(0, true, [0]) }],
    ["Escape on the bar gives focus back", at(1), "Escape", { kind: "leave" }],
    ["Down moves in the open menu", at(0, true, [0]), "ArrowDown", { kind: "state", state: at(0, true, [1]) }],
    ["Right in an open menu opens the next menu", at(0, true, [1]), "ArrowRight", { kind: "state", state: at(1, true, [1]) }],
    ["Left in an open menu wraps to the last menu", at(0, true, [0]), "ArrowLeft", { kind: "state", state: at(2, true, [0]) }],
    ["Right on a submenu entry opens the submenu", at(2, true, [0]), "ArrowRight", { kind: "state", state: at(2, true, [0, 0]) }],
    ["Left in a submenu closes it, not the menu", at(2, true, [0, 0]), "ArrowLeft", { kind: "state", state: at(2, true, [0]) }],
    ["Escape closes the menu, focus on its title", at(1, true, [1]), "Escape", { kind: "state", state: at(1) }],
    ["Enter chooses", at(1, true, [1]), "Enter", { kind: "choose", menu: 1, path: [1] }],
    ["Tab closes and passes on", at(0, true, [0]), "Tab", { kind: "pass" }],
    ["a letter on the bar is not the bar's", at(0), "x", null],
  ];
  it.each(cases)("%s", (_n, s, key, move) => expect(menuBarKey(menus, s, key)).toEqual(move));
});
