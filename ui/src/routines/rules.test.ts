import { describe, expect, it } from "vitest";
import { dropRoutineSql } from "./rules";

describe("routine rules", () => {
  it("doubles a backtick inside a routine's name in its DROP", () => {
    expect(dropRoutineSql("PROCEDURE", "p`x")).toBe("DROP PROCEDURE IF EXISTS `p``x`");
    expect(dropRoutineSql("FN", "f")).toBe("DROP FUNCTION IF EXISTS `f`");
  });
});
