import { describe, expect, it } from "vitest";
import { groupByTable, isDirty, saveTrigger, triggerTemplate, triggerToShow, type SaveDeps } from "./rules";

const texts = { restored: "RESTORED", restoreFailed: "LOST" };

// A fake server keeping trigger names, so the save's order can be checked.
function fakeServer(names: string[], failOn: (text: string) => string | null) {
  const log: string[] = [];
  const deps: SaveDeps = {
    drop: async (n) => {
      log.push(`drop ${n}`);
      names = names.filter((x) => x !== n);
    },
    run: async (text) => {
      log.push(`run ${text}`);
      const err = failOn(text);
      if (err) throw new Error(err);
      names = [...names, text.split(" ")[2]];
    },
    list: async () => names,
  };
  return { deps, log, names: () => names };
}

describe("trigger save", () => {
  it("renaming selects the new name", async () => {
    const s = fakeServer(["a", "old"], () => null);
    const out = await saveTrigger("CREATE TRIGGER fresh", "old", "CREATE TRIGGER old", ["a", "old"], s.deps, texts);
    expect(out).toEqual({ ok: true, show: "fresh" });
    expect(s.log).toEqual(["drop old", "run CREATE TRIGGER fresh"]);
  });

  it("an invalid edit puts the old trigger back", async () => {
    const s = fakeServer(["old"], (t) => (t.includes("bad") ? "syntax error" : null));
    const out = await saveTrigger("CREATE TRIGGER bad", "old", "CREATE TRIGGER old", ["old"], s.deps, texts);
    expect(out).toEqual({ ok: false, error: "RESTORED\n\nsyntax error", reload: true });
    expect(s.names()).toEqual(["old"]);
  });

  it("a failed restore reports both messages", async () => {
    const s = fakeServer(["old"], () => "no");
    const out = await saveTrigger("CREATE TRIGGER bad", "old", "CREATE TRIGGER old", ["old"], s.deps, texts);
    expect(out).toEqual({ ok: false, error: "LOST\n\nno\n\nno", reload: true });
  });

  it("a failed drop changes nothing; a failed create of a new trigger is the plain message", async () => {
    const s = fakeServer(["old"], () => "dup");
    s.deps.drop = async () => {
      throw new Error("cannot drop");
    };
    expect(await saveTrigger("x", "old", "y", ["old"], s.deps, texts)).toEqual({ ok: false, error: "cannot drop", reload: false });
    expect(await saveTrigger("CREATE TRIGGER t", null, "", ["old"], s.deps, texts)).toEqual({ ok: false, error: "dup", reload: false });
    expect(s.log).toEqual(["run CREATE TRIGGER t"]);
  });

  it.each([
    [["a"], ["a", "b"], null, "b"],
    [["a"], ["a", "b", "c"], "a", "a"],
    [["a"], ["b", "c"], "z", null],
  ])("after %j the list %j with old %s shows %s", (rem, list, old, want) => expect(triggerToShow(rem, list, old)).toBe(want));
});

describe("trigger rules", () => {
  it("writes the templates", () => {
    expect(triggerTemplate("mariadb", "t`x")).toBe("CREATE TRIGGER `trigger_name`\nBEFORE INSERT ON `t``x`\nFOR EACH ROW\nBEGIN\n  -- trigger body here\nEND");
    expect(triggerTemplate("postgres").split("\n")[7]).toBe('BEFORE INSERT ON "table_name"');
    expect(triggerTemplate("mssql", "t").split("\n").slice(0, 2)).toEqual(["CREATE TRIGGER [trigger_name]", "ON [t]"]);
    expect(triggerTemplate("sqlite", "t").endsWith("  SELECT 1;\nEND")).toBe(true);
  });

  it("dirty and grouping", () => {
    expect([isDirty(true, "  ", ""), isDirty(true, "x", ""), isDirty(false, "a", "a"), isDirty(false, "b", "a")]).toEqual([false, true, false, true]);
    expect(groupByTable([{ table: "a" }, { table: "a" }, { table: "b" }, { table: "a" }]).map((g) => [g.table, g.items.length])).toEqual([["a", 2], ["b", 1], ["a", 1]]);
  });
});
