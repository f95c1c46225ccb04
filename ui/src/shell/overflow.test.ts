import { describe, expect, it } from "vitest";
import { hiddenItems, type OverflowItem } from "./overflow";

const row = (...widths: number[]): OverflowItem[] => widths.map((width) => ({ width, priority: 1 }));

describe("toolbar overflow", () => {
  it.each<[string, OverflowItem[], number, number[]]>([
    ["everything fits", row(100, 100, 100), 320, []],
    ["exactly fits with gaps", row(100, 100, 100), 310, []],
    // 100 + 100 + 5 gap + 5 gap + 30 more = 240.
    ["the last goes first", row(100, 100, 100), 300, [2]],
    ["several leave until the menu button fits", row(100, 100, 100), 140, [2, 1]],
    ["room for nothing but the menu", row(100, 100), 20, [1, 0]],
    [
      "a higher priority stays while lower ones leave",
      [{ width: 100, priority: 3 }, { width: 100, priority: 1 }, { width: 100, priority: 2 }],
      250,
      [1],
    ],
    [
      "separators never move to the menu",
      [{ width: 100, priority: 1 }, { width: 1, priority: 1, fixed: true }, { width: 100, priority: 1 }],
      130,
      [2, 0],
    ],
  ])("%s", (_name, items, available, hidden) => {
    expect([...hiddenItems(items, available, 5, 30)]).toEqual(hidden);
  });
});
