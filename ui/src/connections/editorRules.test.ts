import { describe, expect, it } from "vitest";
import type { PingAnswer } from "../store/types";
import { parseConnectionString } from "./connectionString";
import { canSave, connectionStringPatch, editorTabs, phpMemoryLimit, phpTimeLimit, pingOutcome, plainHttp, sslModes } from "./editorRules";

const tx = (k: string) => ({ connMgrHttpOutdated: "Endpoint {protocol} < {expected}", connMgrHttpLimitRefused: "refused: {limits}" })[k] ?? k;

const ping = (over: Partial<PingAnswer>): PingAnswer => ({
  protocol: 3,
  app_protocol: 3,
  php: "8.2",
  mysqli: true,
  openssl: true,
  max_execution_time: 30,
  memory_limit: "128M",
  post_max_size: "8M",
  ...over,
});

describe("connection editor rules", () => {
  it("offers the HTTP tab on MariaDB only", () => {
    expect(editorTabs("mariadb").map(([id]) => id)).toEqual(["basic", "ssl", "ssh", "http"]);
    expect(editorTabs("mysql").map(([id]) => id)).toEqual(["basic", "ssl", "ssh"]);
  });

  it.each<[string, object, boolean, boolean]>([
    ["named profile", { name: "a", db_type: "mysql" }, false, true],
    ["blank name", { name: "  ", db_type: "mysql" }, false, false],
    ["no engine", { name: "a" }, false, false],
    ["save under way", { name: "a", db_type: "mysql" }, true, false],
  ])("save allowed: %s", (_, form, saving, ok) => {
    expect(canSave(form, saving)).toBe(ok);
  });

  it("a URL replaces the server fields and clears a database it does not name; SQLite takes the file only", () => {
    const patch = connectionStringPatch(parseConnectionString("postgres://u@db:5433")!);
    expect(patch).toMatchObject({ db_type: "postgres", host: "db", port: 5433, username: "u" });
    expect(Object.prototype.hasOwnProperty.call(patch, "database")).toBe(true);
    expect({ database: "old", ...patch }.database).toBeUndefined();
    expect(connectionStringPatch({ db_type: "sqlite", host: "/d/a.db", port: 0 })).toEqual({ db_type: "sqlite", host: "/d/a.db" });
  });

  it("SQL Server has no CA-only SSL level", () => {
    expect(sslModes("postgres")).toEqual(["disable", "prefer", "require", "verify-ca", "verify-full"]);
    expect(sslModes("mssql")).toEqual(["disable", "prefer", "require", "verify-full"]);
  });

  it("PHP limit fields keep digits and upper-case sizes; emptied fields drop the value", () => {
    expect([phpTimeLimit("12s0"), phpTimeLimit("s"), phpMemoryLimit(" 256m "), phpMemoryLimit(" ")]).toEqual(["120", undefined, "256M", undefined]);
    expect([plainHttp("http://x"), plainHttp("HTTPS://x"), plainHttp("")]).toEqual([true, false, false]);
  });

  it("an older endpoint fails the check; limits the host refused warn under a passed one", () => {
    const old = pingOutcome(ping({ protocol: 2 }), tx);
    expect(old.ok).toBe(false);
    expect(old.text.split("\n")[0]).toBe("Endpoint 2 < 3");
    const warned = pingOutcome(ping({ requested_time_limit: "300" }), tx);
    expect(warned).toMatchObject({ ok: true, warn: "⚠ refused: max_execution_time 300 → 30" });
    expect(pingOutcome(ping({ requested_memory_limit: "128m" }), tx).warn).toBeUndefined();
  });
});
