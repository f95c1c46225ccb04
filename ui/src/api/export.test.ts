import { describe, expect, it } from "vitest";
import { exportWarnings } from "./export";

describe("exportWarnings", () => {
  it("reads the warnings of every export's answer, each once in its order", () => {
    const a = "loose: read in pages by their place";
    const b = "picked: read in pages by their place";
    const cases: Array<[unknown, string[]]> = [
      [{ tables: 3, warnings: [a, b, a] }, [a, b]],
      [{ tables: 3 }, []],
      [{ path: "/t.sql", warnings: [b] }, [b]],
      [{ path: "/t.sql" }, []],
      [{ rows: 2, warnings: [a] }, [a]],
      [4, []],
      [null, []],
      ["/t.sql", []],
    ];
    for (const [answer, said] of cases) expect(exportWarnings(answer)).toEqual(said);
  });
});
