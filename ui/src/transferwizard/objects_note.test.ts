import { describe, expect, it } from "vitest";
import { objectsCopiedAsText } from "./rules";

describe("views and routines across engines", () => {
  const view = { views: ["v"], routines: [] };
  const routine = { views: [], routines: [{ name: "f", kind: "FUNCTION" }] };
  const none = { views: [], routines: [] };
  it.each([
    ["postgres", "mariadb", view, true],
    ["mariadb", "sqlite", routine, true],
    ["postgres", "postgres", view, false],
    ["mysql", "mariadb", view, false],
    ["postgres", "sqlite", none, false],
    [undefined, "sqlite", view, false],
  ] as const)("%s to %s", (src, dst, picked, shown) => {
    expect(objectsCopiedAsText(src, dst, { views: [...picked.views], routines: [...picked.routines] })).toBe(shown);
  });
});
