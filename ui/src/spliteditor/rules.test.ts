import { describe, expect, it } from "vitest";
import { canRun, clampEditorHeight, initialDatabases, widthFromPointer } from "./rules";

describe("split editor rules", () => {
  it.each([
    [0, 20],
    [500, 50],
    [990, 80],
    [300, 30],
  ])("pointer at %d of a 1000 px tab gives %d %%", (x, w) => expect(widthFromPointer(x, 0, 1000)).toBe(w));

  it("keeps the editor between 60 and 500 px", () => {
    expect([clampEditorHeight(10), clampEditorHeight(240), clampEditorHeight(900)]).toEqual([60, 240, 500]);
  });

  it("runs only with a connection, code and no run going", () => {
    expect([canRun(true, "SELECT 1", false), canRun(false, "SELECT 1", false), canRun(true, "  \n", false), canRun(true, "x", true)]).toEqual([
      true,
      false,
      false,
      false,
    ]);
    expect([initialDatabases("shop"), initialDatabases(undefined)]).toEqual([["shop"], []]);
  });
});
