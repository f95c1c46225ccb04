import { describe, expect, it } from "vitest";
import * as r from "./rules";

describe("create table rules", () => {
  it.each([
    ["VARCHAR(255)", { base: "VARCHAR", length: "255", decimals: "" }],
    ["decimal ( 10 , 2 ) unsigned", { base: "DECIMAL", length: "10", decimals: "2" }],
    ["TEXT", { base: "TEXT", length: "", decimals: "" }],
    ["(x)", { base: "(x)", length: "", decimals: "" }],
  ])("parses %s", (text, parts) => expect(r.parseColumnType(text)).toEqual(parts));

  it("typing decimal, 10 and 2 gives DECIMAL(10,2); TEXT drops the length", () => {
    let row = r.newRow("a");
    row = r.setBase(row, "decimal");
    expect(row.col_type).toBe("DECIMAL(255)");
    row = r.setLength(row, "1x0");
    row = r.setDecimals(row, "2");
    expect(row.col_type).toBe("DECIMAL(10,2)");
    expect(r.decimalsEnabled(row)).toBe(true);
    row = r.setBase(row, "TEXT");
    expect([row.col_type, r.lengthShown(row), r.lengthEnabled(row)]).toEqual(["TEXT", "", false]);
    expect(r.composeColumnType(" int ", "11", "2")).toBe("INT(11)");
  });

  it("unticking PK clears AI; ticking again leaves AI off and NULL cleared", () => {
    let row = r.firstRow("a");
    row = r.togglePk(row, false);
    expect([row.primary_key, row.auto_increment]).toEqual([false, false]);
    row = r.togglePk({ ...row, nullable: true }, true);
    expect([row.primary_key, row.auto_increment, row.nullable]).toEqual([true, false, false]);
    expect(r.aiEnabled(r.newRow("b"), "mysql")).toBe(false);
    expect(r.aiEnabled(r.newRow("b"), "sqlite")).toBe(true);
    expect(r.firstRow("a", "sqlite").col_type).toBe("INTEGER");
  });

  it("selects by click, Shift range, Ctrl toggle, and a second plain click clears", () => {
    const rows = ["a", "b", "c", "d"].map((id) => r.newRow(id));
    const mods = (shift = false, ctrl = false) => ({ shift, ctrl });
    let s = r.clickSelect(rows, { ids: [], anchor: null }, "b", mods());
    s = r.clickSelect(rows, s, "d", mods(true));
    expect(s.ids).toEqual(["b", "c", "d"]);
    s = r.clickSelect(rows, s, "c", mods(false, true));
    expect(s).toEqual({ ids: ["b", "d"], anchor: "c" });
    s = r.clickSelect(rows, { ids: ["a"], anchor: "a" }, "a", mods());
    expect(s).toEqual({ ids: [], anchor: null });
  });

  it("copies two columns and pastes them as _copy rows without key or increment", () => {
    const rows = [r.firstRow("a"), { ...r.newRow("b"), name: "title", default_value: "x" }];
    const clip = r.copyColumns(rows, ["a", "b"]);
    expect(clip[0]).toEqual({ name: "id", col_type: "INT", nullable: false, primary_key: false, auto_increment: false, unique: false });
    let n = 0;
    const pasted = r.pasteColumns(clip, () => `p${++n}`);
    expect(pasted.map((p) => [p.id, p.name, p.primary_key, p.auto_increment, p.nullable, p.default_value])).toEqual([
      ["p1", "id_copy", false, false, false, ""],
      ["p2", "title_copy", false, false, true, "x"],
    ]);
  });

  it("checks before sending and trims what it sends", () => {
    const rows = [r.firstRow("a"), { ...r.newRow("b"), name: " title ", default_value: "  " }];
    expect(r.validate("", "t", rows)).toBe("Odaberite bazu");
    expect(r.validate("db", "  ", rows)).toBe("Unesite ime tabele");
    expect(r.validate("db", "t", [...rows, r.newRow("c")])).toBe("Sve kolone moraju imati ime");
    expect(r.validate("db", "t", rows)).toBeNull();
    expect(r.createColumns(rows)[1]).toEqual({ name: "title", col_type: "VARCHAR(255)", nullable: true, primary_key: false, auto_increment: false, default_value: null, unique: false });
    expect(r.moveRow(rows, 0, -1)).toBe(rows);
    expect(r.moveRow(rows, 0, 1).map((x) => x.id)).toEqual(["b", "a"]);
    expect(r.keptDatabase("x", ["a", "x"])).toBe("x");
    expect(r.keptDatabase("x", ["a"])).toBe("a");
  });
});
