import { describe, expect, it } from "vitest";
import type { Connection, Tab } from "../store/types";
import { tabServer } from "./tabServer";

const words = { server: "Server", database: "Database" };
const conns = [
  { id: "m", name: "Shop MariaDB", db_type: "mariadb", host: "db1", port: 3306 },
  { id: "p", name: "Reports PG", db_type: "postgres", host: "db2", port: 5432 },
  { id: "s", name: "Local file", db_type: "sqlite", host: "/data/app.db", port: 0 },
] as Connection[];
const tab = (id: string, connectionId: string, database = ""): Tab => ({ id, type: "query", title: `Q ${id}`, connectionId, database });

describe("tab server labels", () => {
  it("prefixes tabs only while tabs of several profiles are open", () => {
    const one = [tab("1", "m", "shop"), tab("2", "m")];
    expect(tabServer(one[0], one, conns, words).prefix).toBe(null);
    const two = [...one, tab("3", "p", "reports"), tab("4", "")];
    expect(two.map((x) => tabServer(x, two, conns, words).prefix)).toEqual(["Shop MariaDB", "Shop MariaDB", "Reports PG", null]);
  });

  it("names server and database in the tooltip; a file for SQLite; a deleted profile adds nothing", () => {
    const tabs = [tab("1", "m", "shop"), tab("2", "s"), tab("3", "gone", "x")];
    expect(tabServer(tabs[0], tabs, conns, words).tooltip).toBe("Q 1\nServer: Shop MariaDB (db1:3306)\nDatabase: shop");
    expect(tabServer(tabs[1], tabs, conns, words).tooltip).toBe("Q 2\nServer: Local file (/data/app.db)");
    expect(tabServer(tabs[2], tabs, conns, words)).toEqual({ prefix: null, tooltip: "Q 3\nDatabase: x" });
  });
});
