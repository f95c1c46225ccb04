import { describe, expect, it } from "vitest";
import { parseConnectionString } from "./connectionString";

describe("parseConnectionString", () => {
  it.each([
    [
      "postgresql://a%40b:p%3Aw@db.example:5432/shop?sslmode=require",
      { db_type: "postgres", host: "db.example", port: 5432, username: "a@b", password: "p:w", database: "shop" },
    ],
    ["mysql://root@h:abc/x", { db_type: "mysql", host: "h:abc", port: 3306, username: "root", password: "", database: "x" }],
    ["MariaDB://u:p@h:3307x/", { db_type: "mariadb", host: "h", port: 3307, username: "u", password: "p", database: undefined }],
    ["mysql://a@b@host/db", { db_type: "mysql", host: "host", port: 3306, username: "a@b", password: "", database: "db" }],
    ["sqlserver://sa:x@srv", { db_type: "mssql", host: "srv", port: 1433, username: "sa", password: "x", database: undefined }],
    ["  postgres://u:@h  ", { db_type: "postgres", host: "h", port: 5432, username: "u", password: "", database: undefined }],
    ["sqlite://C:/data/app.db?mode=ro", { db_type: "sqlite", host: "C:/data/app.db" }],
  ])("reads %s", (url, want) => {
    expect(parseConnectionString(url)).toEqual(want);
  });

  it.each(["http://x", "mysql:/x", "mysql://no-at-sign/db", "mysql://bad%zzuser:p@h/db", "mysql://u:%E0%A4%A@h", ""])(
    "refuses %s",
    (url) => {
      expect(parseConnectionString(url)).toBeNull();
    },
  );
});
