import { describe, expect, it } from "vitest";
import type { StmtResult } from "../api/restore";
import type { Connection } from "../store/types";
import { useAppStore } from "../store/appStore";
import { textsFor } from "../texts";
import * as r from "./rules";

const bs = textsFor("bs");
const en = textsFor("en");

const conn = (db_type: string, tunnel = false): Connection => ({ id: "c", name: "n", db_type, host: "h", port: 1, username: "u", http_tunnel: { enabled: tunnel } });
const ok = (index: number, total: number, stmt = "SELECT 1"): StmtResult => ({ index, total, ok: true, stmt });
const err = (index: number, total: number, stmt: string, error = "boom"): StmtResult => ({ index, total, ok: false, stmt, error });

describe("run SQL file rules", () => {
  it("lists at most 2,000 results while the counter follows every event", () => {
    let s = r.EMPTY_RUN;
    for (let i = 0; i < 2500; i++) s = r.addResult(s, ok(i, 2500));
    expect(s.list).toHaveLength(2000);
    expect(s.list[1999].index).toBe(1999);
    expect([s.reported, s.total]).toEqual([2500, 2500]);
    // Counts are written in the language's grouping.
    useAppStore.setState({ settings: { ...useAppStore.getState().settings, language: "bs" } });
    expect(r.counterText(bs, s.reported, s.total, r.percent(s.reported, s.total, true))).toBe("2.500 / 2.500 naredbi · 100%");
    useAppStore.setState({ settings: { ...useAppStore.getState().settings, language: "en" } });
    expect(r.counterText(en, s.reported, s.total, 100)).toBe("2,500 / 2,500 statements · 100%");
    expect(r.successOutcome(en, { success: 2322, total: 2322 }).message).toBe("✓ Ran 2,322 / 2,322 statements successfully.");
    expect(r.capLine(en)).toBe("Showing the first 2,000 statements — the rest ran but are not shown.");
  });

  it.each([
    [0, 0, false, 0],
    [0, 0, true, 100],
    [1, 3, false, 33],
    [3, 3, true, 100],
  ])("percent of %i / %i (done %s) is %i", (rep, tot, done, p) => expect(r.percent(rep, tot, done)).toBe(p));

  it("over the HTTP tunnel the transaction is sent as false; hidden options are still sent", () => {
    const o = { ...r.DEFAULT_OPTIONS, autocommit: true };
    expect(r.restoreArgs(conn("mariadb", true), "d", { filePath: "/f.sql" }, o)).toMatchObject({ autocommit: false, filePath: "/f.sql" });
    expect(r.restoreArgs(conn("mariadb"), "d", { filePath: "/f.sql" }, o).autocommit).toBe(true);
    // Unless the user changed the box the back end's default holds: one
    // transaction on SQLite unless the script has its own.
    expect("autocommit" in r.restoreArgs(conn("sqlite"), "main", { filePath: "/f.sql" }, r.defaultOptions("sqlite"))).toBe(false);
    expect("autocommit" in r.restoreArgs(conn("mariadb"), "d", { filePath: "/f.sql" }, r.defaultOptions("mariadb"))).toBe(false);
    expect(r.restoreArgs(conn("sqlite"), "main", { filePath: "/f.sql" }, { ...r.defaultOptions("sqlite"), autocommit: false }).autocommit).toBe(false);
    const pg = r.restoreArgs(conn("postgres"), "d", { sql: "x" }, r.DEFAULT_OPTIONS);
    expect(pg).toMatchObject({ sql: "x", stripDefiner: true, setMaxPacket: false });
    expect("filePath" in pg).toBe(false);
    expect(r.shownOptions("postgres").map((x) => x.key)).toEqual(["dropIfExists", "disableFkChecks", "autocommit", "continueOnError"]);
    expect(r.shownOptions("mysql")).toHaveLength(6);
  });

  it("outcomes: success, cancel and the back-end's text, in the language shown", () => {
    expect(r.successOutcome(bs, { success: 3, total: 3 }).message).toBe("✓ Izvršeno 3 / 3 naredbi uspješno.");
    expect(r.failureOutcome(bs, "cancelled")).toEqual({ ok: false, cancelled: true, message: "■ Izvršavanje prekinuto." });
    expect(r.failureOutcome(en, "cancelled").message).toBe("■ Run stopped.");
    expect(r.failureOutcome(en, "Table 'x' doesn't exist (1146)").message).toBe("✗ Table 'x' doesn't exist (1146)");
    const list = [ok(0, 3), err(1, 3, "bad1"), err(2, 3, "bad2")];
    expect(r.outcomeText(bs, r.successOutcome(bs, { success: 1, total: 3 }), r.failedCount(list))).toBe("✓ Izvršeno 1 / 3 naredbi uspješno. (2 greška(e) preskočeno)");
    expect(r.outcomeText(en, r.successOutcome(en, { success: 1, total: 3 }), r.failedCount(list))).toBe("✓ Ran 1 / 3 statements successfully. (2 error(s) skipped)");
    expect(r.barColor(true, false, 2)).toBe("var(--danger)");
    expect(r.barColor(true, true, 2)).toBe("#f59e0b");
    expect(r.statusText(bs, false, false)).toBe("✓ Gotovo");
    expect([r.statusText(en, true, false), r.statusText(en, false, true)]).toEqual(["⟳ Running...", "■ Stopped"]);
  });

  it("a long failed statement collapses with its grouped length; others are cut at 400", () => {
    const long = `INSERT INTO t VALUES ('${"x".repeat(9970)}')`;
    const v = r.stmtView(bs, err(0, 1, long), (n) => n.toLocaleString("en-US"));
    expect(v).toEqual({ kind: "collapsed", summary: `${long.slice(0, 200)}… — prikaži cijelu naredbu (${long.length.toLocaleString("en-US")} znakova)`, full: long });
    expect(long.length.toLocaleString("en-US")).toContain(",");
    expect(r.stmtView(en, ok(0, 1, "y".repeat(500)), String)).toEqual({ kind: "plain", text: `${"y".repeat(400)}…` });
  });

  it("copies one statement and the whole log", () => {
    expect(r.copyEntry(err(0, 1, "DROP x", "no"))).toBe("-- no\nDROP x");
    expect(r.copyLog([ok(0, 2, "A"), err(1, 2, "B", "e")])).toBe("-- [OK] A\n\n-- [ERR] e\nB");
  });

  it("counts the statements of a given text", () => {
    expect(r.countStatements("SELECT 1; ; SELECT 2;\n-- tail")).toBe(2);
  });
});
