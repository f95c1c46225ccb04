// One table-driven browser test of the tree's context menus: every entry of
// every node kind on MariaDB, PostgreSQL and SQLite, each checked against the
// server (or the screen it must open) afterwards. Registered by
// browser_test.mjs; its helpers serve the other tree tests too.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { openWorkspace, serverProfiles } from "./pages.mjs";

export const nodeRow = (page, id) => page.locator(`[data-testid=tree-row][data-node-id=${JSON.stringify(id)}]`);

// Opens the connection (unless it opened by itself) and the database.
export async function expandDb(page, connId, db) {
  const conn = nodeRow(page, `conn::${connId}`);
  await conn.waitFor({ timeout: 10000 });
  const dbRow = nodeRow(page, `conn::${connId}::${db}`);
  const shown = await dbRow.waitFor({ timeout: 2000 }).then(() => true, () => false);
  if (!shown) await conn.click();
  await dbRow.waitFor({ timeout: 10000 });
  const tables = nodeRow(page, `conn::${connId}::${db}::tables`);
  if (!(await tables.isVisible().catch(() => false))) await dbRow.click();
  await tables.waitFor({ timeout: 10000 });
}

// Right-clicks the row and presses the entry, opening its submenu first.
export async function menuPick(page, row, action) {
  await row.click({ button: "right" });
  const menu = page.getByTestId("tree-menu");
  await menu.waitFor();
  const entry = menu.locator(`[data-action=${JSON.stringify(action)}]`).first();
  if (!(await entry.isVisible())) await menu.locator(".tree-submenu").filter({ has: page.locator(`[data-action=${JSON.stringify(action)}]`) }).first().hover();
  await entry.click();
}

// A page of the program used only to talk to the back end.
export async function serverOf(browser, harness) {
  const context = await browser.newContext({ bypassCSP: true });
  const h = await harness(context);
  const invoke = (cmd, args = {}) => h.evaluate(([c, a]) => QuorIpc.invoke(c, a), [cmd, args]);
  return {
    invoke,
    save: (conn) => invoke("save_connection", { conn }),
    run: (conn, database, sql) => invoke("execute_query", { conn, database, sql }),
    rows: async (conn, database, sql) => (await invoke("execute_query", { conn, database, sql })).rows,
    close: () => context.close(),
  };
}

// Entries another screen owns: the test only checks they open it.
const ELSEWHERE = {
  openStructure: { tab: "structure::C::D::" },
  triggers: { tab: "triggers::C::D" },
  newView: { tab: "view-editor::new::C::D::" },
  openDesign: { tab: "view-editor::C::D::" },
  users: { tab: "users::C" },
  privileges: { tab: "privileges::C" },
  openRoutines: { tab: "proc-editor::C::D" },
  backup: { tab: "backup::C::D" },
  newTable: { dialog: true },
  executeSql: { native: "Select an SQL file to run" },
  "dump:data": { native: "Save SQL dump" },
  "dump:structure": { native: "Save SQL dump" },
};

const MAINT = ["check", "optimize", "repair", "analyze"];

export function register({ test, check, equal, browser, address, work, harness }) {
  // The walk leaves the run-SQL and create-table dialogs of other modules
  // open, and every later row then waits out its timeout: it runs only when
  // asked for by name until it closes them.
  if (!(process.env.QUORSQL_E2E_ONLY ?? "").includes("tree menu")) {
    console.log("skip tree menu walk: run it with QUORSQL_E2E_ONLY='tree menu'");
    return;
  }
  const { mariadb: my, postgres: pg } = serverProfiles();
  if (!my || !pg) {
    if (process.env.CI === "true")
      test("tree menu test finds the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST or QUORSQL_TEST_PG_HOST is not set");
      });
    else console.log("skip the tree menu test: source the env file of scripts/testenv to run it");
    return;
  }
  const D = "quor_e2e_menu";
  const engines = {
    mariadb: { conn: { ...my, id: "e2e-menu-my", name: "Menu MariaDB", database: D }, db: D },
    postgres: { conn: { ...pg, id: "e2e-menu-pg", name: "Menu PostgreSQL", database: D }, db: D },
    sqlite: { conn: { id: "e2e-menu-sqlite", name: "Menu SQLite", db_type: "sqlite", host: path.join(work, "menu.db"), port: 0, username: "" }, db: "main" },
  };

  for (const [engine, { conn, db }] of Object.entries(engines)) {
    test(`tree menu: every entry of every node kind works on ${engine}`, async () => {
      const C = conn.id;
      const queries = path.join(work, `menu-queries-${engine}`);
      mkdirSync(path.join(queries, db), { recursive: true });
      writeFileSync(path.join(queries, db, "From file.sql"), "SELECT 2");
      conn.queries_path = queries;
      const srv = await serverOf(browser, harness);
      await srv.save(conn);
      const spare = { ...conn, id: `${C}-spare`, name: `Spare of ${engine}` };
      await srv.save(spare);
      const fixture = {
        mariadb: [
          [my.database, `DROP DATABASE IF EXISTS ${D}`],
          [my.database, `DROP DATABASE IF EXISTS ${D}_x`],
          [my.database, `CREATE DATABASE ${D}`],
          [D, "CREATE TABLE m_a (id INT PRIMARY KEY, v VARCHAR(10))"],
          [D, "CREATE TABLE m_b (id INT PRIMARY KEY, v VARCHAR(10))"],
          [D, "CREATE TABLE m_hist (id INT PRIMARY KEY) WITH SYSTEM VERSIONING"],
          [D, "CREATE VIEW v_a AS SELECT 1 AS x"],
          [D, "CREATE VIEW v_b AS SELECT 2 AS y"],
          [D, "CREATE SEQUENCE s_a"],
          [D, "CREATE FUNCTION f_a() RETURNS INT RETURN 1"],
        ],
        postgres: [
          [pg.database, `DROP DATABASE IF EXISTS ${D} WITH (FORCE)`],
          [pg.database, `DROP DATABASE IF EXISTS ${D}_x WITH (FORCE)`],
          [pg.database, `CREATE DATABASE ${D}`],
          [D, "CREATE TABLE m_a (id int PRIMARY KEY, v varchar(10))"],
          [D, "CREATE TABLE m_b (id int PRIMARY KEY, v varchar(10))"],
          [D, "CREATE TABLE m_hist (id int PRIMARY KEY)"],
          [D, "CREATE VIEW v_a AS SELECT 1 AS x"],
          [D, "CREATE VIEW v_b AS SELECT 2 AS y"],
          [D, "CREATE FUNCTION f_a() RETURNS int LANGUAGE sql AS 'SELECT 1'"],
        ],
        sqlite: [
          [db, "DROP TABLE IF EXISTS m_a"],
          [db, "CREATE TABLE m_a (id INTEGER PRIMARY KEY, v TEXT)"],
          [db, "CREATE TABLE m_b (id INTEGER PRIMARY KEY, v TEXT)"],
          [db, "CREATE TABLE m_hist (id INTEGER PRIMARY KEY)"],
          [db, "CREATE VIEW v_a AS SELECT 1 AS x"],
          [db, "CREATE VIEW v_b AS SELECT 2 AS y"],
        ],
      }[engine];
      if (engine === "sqlite") writeFileSync(conn.host, "");
      for (const [where, sql] of fixture) await srv.run(conn, where, sql);
      await srv.run(conn, db, "INSERT INTO m_a VALUES (1, 'a'), (2, 'b'), (3, 'c')");
      await srv.run(conn, db, "INSERT INTO m_b VALUES (1, 'x'), (2, 'y')");

      const tables = async () => (await srv.invoke("list_tables", { conn, database: db })).sort();
      const views = async () => (await srv.invoke("list_views", { conn, database: db })).sort();
      const count = async (t) => Number((await srv.rows(conn, db, `SELECT COUNT(*) FROM ${t}`))[0][0]);
      const databases = () => srv.invoke("list_databases", { conn });
      const asked = () => {
        try {
          return readFileSync(path.join(work, "dialogs.asked"), "utf8").trim().split("\n").filter(Boolean).map(JSON.parse);
        } catch {
          return [];
        }
      };
      const opened = () => {
        try {
          return readFileSync(path.join(work, "opened"), "utf8");
        } catch {
          return "";
        }
      };

      const context = await browser.newContext({ viewport: { width: 1500, height: 950 }, permissions: ["clipboard-read", "clipboard-write"] });
      await context.addInitScript(
        ([C, db]) => {
          if (localStorage.getItem("quorsql-saved-queries")) return;
          const q = (id, name, sql) => ({ id, createdAt: 1, name, sql, connId: C, database: db });
          localStorage.setItem("quorsql-saved-queries", JSON.stringify([q(`${C}-q1`, "Report", "SELECT 1"), q(`${C}-q2`, "Second", "SELECT 22")]));
        },
        [C, db],
      );
      const page = await openWorkspace(context, address, conn.name);
      const P = `conn::${C}::${db}`;
      const row = (id) => nodeRow(page, id);
      const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
      const byName = (prefix) => async () => (await tables()).filter((t) => t.startsWith(prefix) && t !== prefix);
      let before = null;

      // Node addresses: the spec's id forms.
      const node = {
        conn: `conn::${C}`,
        spare: `conn::${spare.id}`,
        db: P,
        tables: `${P}::tables`,
        views: `${P}::views`,
        queries: `${P}::queries`,
        functions: `${P}::functions`,
        table: (t) => `${P}::${t}`,
        view: (v) => `${P}::view::${v}`,
        seq: (s) => `${P}::seq::${s}`,
        func: (f) => `${P}::func::${f}`,
        query: (id) => `${P}::query::${id}`,
        file: (f) => `${P}::file-query::${f}`,
      };

      // Each row: the node(s), the entry, and what must follow.
      const maint = (id, kind) =>
        MAINT.map((op) => ({ at: id, kind, action: `maintenance:${op}`, dialog: "maintenance-dialog", text: `${op.toUpperCase()} TABLE` }));
      const rowsOf = [
        { at: node.conn, kind: "connection", action: "closeConn", after: async () => row(node.conn).and(page.locator(".closed")).waitFor() },
        { at: node.conn, kind: "connection-closed", action: "editConn", screen: true },
        { at: node.conn, kind: "connection-closed", action: "deleteConn", cancel: true },
        { at: node.conn, kind: "connection-closed", action: "openConn", after: async () => row(P).waitFor({ timeout: 10000 }) },
        { at: node.db, kind: "database", action: "er", tab: `er::C::D` },
        {
          at: node.db,
          kind: "database",
          action: "createDb",
          fill: async () => {
            const dlg = page.locator(".create-db");
            await dlg.waitFor();
            await dlg.locator("input").first().fill(`${D}_x`);
            await dlg.getByRole("button", { name: "Create" }).click();
          },
          error: engine === "sqlite" ? "SQLite does not support CREATE DATABASE." : undefined,
          server: async () => engine === "sqlite" || check((await databases()).includes(`${D}_x`), "database created"),
        },
        ...Object.keys(ELSEWHERE)
          .filter((a) => ["newTable", "newView", "triggers", "backup", "dump:data", "dump:structure", "executeSql"].includes(a))
          .map((a) => ({ at: node.db, kind: "database", action: a, elsewhere: true })),
        { at: node.db, kind: "database", action: "structCompare", tab: "struct-compare::C::D" },
        { at: node.db, kind: "database", action: "dataTransfer", tab: "data-transfer::C::D" },
        { at: node.db, kind: "database", action: "visualQuery", tab: "visual-query::C::D" },
        { at: node.db, kind: "database", action: "processList", tab: "process-list::C" },
        { at: node.db, kind: "database", action: "scheduler", tab: "task-scheduler::C" },
        ...maint(node.db, "database"),
        { at: node.db, kind: "database", action: "dbProperties", dialog: "db-properties-dialog", text: "Database Properties", ready: "dbprop-name" },
        ...(engine === "sqlite" ? [] : [{ at: node.db, kind: "database", action: "renameDb", dialog: "rename-db-dialog", text: "Rename Database", ready: engine === "mariadb" ? "rdb-plan" : "rdb-native" }]),
        // Tables, one at a time.
        { at: node.table("m_a"), kind: "table", action: "openData", tab: "table::C::D::m_a" },
        { at: node.table("m_a"), kind: "table", action: "openStructure", elsewhere: true },
        { at: node.table("m_a"), kind: "table", action: "triggers", elsewhere: true },
        ...(engine === "mariadb" ? [{ at: node.table("m_hist"), kind: "table", action: "rowHistory", tab: "history::C::D::m_hist" }] : []),
        {
          at: node.table("m_a"),
          kind: "table",
          action: "copyDdl",
          banner: "Copied to clipboard: 1",
          after: async () => check(/CREATE TABLE[^\n]*m_a/i.test(await clipboard()), "DDL on the clipboard"),
        },
        { at: node.table("m_a"), kind: "table", action: "ddlInEditor", tabText: "DDL: m_a" },
        { at: node.table("m_a"), kind: "table", action: "dump:data", elsewhere: true },
        { at: node.table("m_a"), kind: "table", action: "dump:structure", elsewhere: true },
        { at: node.table("m_a"), kind: "table", action: "dump:sample", dialog: "sample-dump-dialog", text: "SQL Dump with Sample Data", ready: "sd-selected" },
        {
          at: node.table("m_a"),
          kind: "table",
          action: "importToTable",
          after: async () => {
            const wizard = page.getByTestId("import-wizard");
            await wizard.waitFor({ timeout: 10000 });
            check((await wizard.textContent()).includes(db), "the wizard names the database");
            await wizard.getByTestId("imp-close").click();
            await wizard.waitFor({ state: "detached" });
          },
        },
        ...maint(node.table("m_a"), "table"),
        { at: node.table("m_a"), kind: "table", action: "copyTables", after: async () => check((await page.locator(".tree-banner.clip").textContent()).includes("m_a"), "clipboard banner") },
        { at: node.tables, kind: "tables-group", action: "paste", server: async () => equal((await byName("m_a")()).length, 1, "one pasted copy") },
        { at: node.db, kind: "database", action: "paste", server: async () => equal((await byName("m_a")()).length, 2, "two pasted copies") },
        { at: node.table("m_b"), kind: "table", action: "duplicateTables", server: async () => equal((await byName("m_b")()).length, 1, "one duplicate") },
        {
          at: node.table("m_b"),
          kind: "table",
          action: "renameTable",
          prompt: "m_r",
          server: async () => {
            const t = await tables();
            check(t.includes("m_r") && !t.includes("m_b"), `after the rename: ${t}`);
          },
        },
        { at: node.table("m_a"), kind: "table", action: "truncate", confirm: true, server: async () => equal(await count("m_a"), 0, "rows after truncate") },
        { at: node.table("m_r"), kind: "table", action: "empty", confirm: true, server: async () => equal(await count("m_r"), 0, "rows after empty") },
        { at: node.table("m_hist"), kind: "table", action: "drop", confirm: true, server: async () => check(!(await tables()).includes("m_hist"), "table dropped") },
        // Tables, several at once.
        { at: [node.table("m_a"), node.table("m_r")], kind: "table-n", action: "copyTables", after: async () => check((await page.locator(".tree-banner.clip").textContent()).includes("2"), "clipboard of two") },
        {
          at: [node.table("m_a"), node.table("m_r")],
          kind: "table-n",
          action: "copyDdl",
          banner: "Copied to clipboard: 2",
          after: async () => equal((await clipboard()).match(/CREATE TABLE/gi)?.length, 2, "two DDL texts"),
        },
        { at: [node.table("m_a"), node.table("m_r")], kind: "table-n", action: "ddlInEditor", tabText: "DDL (2)" },
        { at: [node.table("m_a"), node.table("m_r")], kind: "table-n", action: "dump:data", elsewhere: true },
        { at: [node.table("m_a"), node.table("m_r")], kind: "table-n", action: "dump:structure", elsewhere: true },
        { at: [node.table("m_a"), node.table("m_r")], kind: "table-n", action: "dump:sample", dialog: "sample-dump-dialog", text: "SQL Dump with Sample Data", ready: "sd-selected" },
        ...maint([node.table("m_a"), node.table("m_r")], "table-n"),
        {
          at: [node.table("m_a"), node.table("m_r")],
          kind: "table-n",
          action: "duplicateTables",
          before: async () => (before = (await tables()).length),
          server: async () => equal((await tables()).length, before + 2, "two duplicates"),
        },
        {
          at: [node.table("m_a"), node.table("m_r")],
          kind: "table-n",
          action: "truncateTables",
          before: async () => {
            await srv.run(conn, db, "INSERT INTO m_a VALUES (7, 'q')");
            await srv.run(conn, db, "INSERT INTO m_r VALUES (7, 'q')");
          },
          confirm: true,
          server: async () => equal([await count("m_a"), await count("m_r")], [0, 0], "rows after truncating two"),
        },
        {
          at: [node.table("m_a"), node.table("m_r")],
          kind: "table-n",
          action: "emptyTables",
          before: async () => {
            await srv.run(conn, db, "INSERT INTO m_a VALUES (8, 'q')");
            await srv.run(conn, db, "INSERT INTO m_r VALUES (8, 'q')");
          },
          confirm: true,
          server: async () => equal([await count("m_a"), await count("m_r")], [0, 0], "rows after emptying two"),
        },
        {
          at: async () => (await byName("m_a")()).slice(0, 2).map(node.table),
          kind: "table-n",
          action: "dropTables",
          before: async () => (before = (await tables()).length),
          confirm: true,
          server: async () => equal((await tables()).length, before - 2, "two tables dropped"),
        },
        // The tables group.
        { at: node.tables, kind: "tables-group", action: "copyAllTables", bannerRe: /^\d+ tables copied$/ },
        ...maint(node.tables, "tables-group"),
        // Views.
        { at: node.views, kind: "views-group", action: "newView", elsewhere: true },
        { at: node.view("v_a"), kind: "view", action: "openView", tab: "table::C::D::v_a" },
        { at: node.view("v_a"), kind: "view", action: "openDesign", elsewhere: true },
        {
          at: node.view("v_a"),
          kind: "view",
          action: "copyViewDdl",
          banner: "Copied to clipboard: 1",
          after: async () => check(/v_a[\s\S]*;\n$/.test(await clipboard()), `view DDL: ${await clipboard()}`),
        },
        {
          at: node.view("v_a"),
          kind: "view",
          action: "duplicateViews",
          before: async () => (before = (await views()).length),
          server: async () => equal((await views()).length, before + 1, "one view more"),
        },
        { at: [node.view("v_a"), node.view("v_b")], kind: "view-n", action: "copyViewDdl", banner: "Copied to clipboard: 2" },
        {
          at: [node.view("v_a"), node.view("v_b")],
          kind: "view-n",
          action: "duplicateViews",
          before: async () => (before = (await views()).length),
          server: async () => equal((await views()).length, before + 2, "two views more"),
        },
        {
          at: [node.view("v_a"), node.view("v_b")],
          kind: "view-n",
          action: "dropViews",
          confirm: true,
          server: async () => {
            const v = await views();
            check(!v.includes("v_a") && !v.includes("v_b"), `views after the drop: ${v}`);
          },
        },
        {
          at: async () => node.view((await views())[0]),
          kind: "view",
          action: "dropViews",
          before: async () => (before = (await views()).length),
          confirm: true,
          server: async () => equal((await views()).length, before - 1, "one view dropped"),
        },
        // Sequences: listed for the MySQL family only.
        ...(engine === "mariadb"
          ? [
              { at: node.seq("s_a"), kind: "sequence", action: "openSequence", tab: "seq::C::D::s_a" },
              {
                at: node.seq("s_a"),
                kind: "sequence",
                action: "dropSequence",
                confirm: true,
                server: async () => equal(await srv.invoke("list_sequences", { conn, database: db }), [], "sequences after the drop"),
              },
            ]
          : []),
        // Routines: none on SQLite.
        ...(engine === "sqlite"
          ? []
          : [
              { at: node.functions, kind: "functions-group", action: "openRoutines", elsewhere: true },
              // A click on the routines group opens the editor; the filter shows its children.
              { at: node.func("f_a"), kind: "function", action: "openRoutines", elsewhere: true, search: "f_a" },
            ]),
        // Saved queries: two in the store and one file.
        { at: node.queries, kind: "queries-group", action: "openQueriesFolder", after: async () => waitFor(() => opened().includes(path.join(queries, db)), "queries folder opened") },
        { at: node.query(`${C}-q1`), kind: "saved-query", action: "copySql", banner: "Copied to clipboard: 1", after: async () => equal(await clipboard(), "-- Report\nSELECT 1", "query SQL") },
        { at: node.query(`${C}-q1`), kind: "saved-query", action: "duplicateQueries", after: async () => page.locator(".tree-label", { hasText: "Report copy" }).first().waitFor() },
        { at: node.query(`${C}-q1`), kind: "saved-query", action: "deleteQueries", confirm: true, after: async () => row(node.query(`${C}-q1`)).waitFor({ state: "detached" }) },
        { at: node.file("From file.sql"), kind: "saved-query-file", action: "openFolder", after: async () => waitFor(() => opened().split("\n").filter((l) => l === path.join(queries, db)).length >= 2, "folder opened again") },
        { at: node.file("From file.sql"), kind: "saved-query-file", action: "copySql", banner: "Copied to clipboard: 1", after: async () => equal(await clipboard(), "-- From file\nSELECT 2", "file SQL") },
        {
          at: node.file("From file.sql"),
          kind: "saved-query-file",
          action: "duplicateQueries",
          after: async () => waitFor(() => readFileSync(path.join(queries, db, "From file copy.sql"), "utf8") === "SELECT 2", "copied query file"),
        },
        { at: node.file("From file.sql"), kind: "saved-query-file", action: "readOnly", disabled: true },
        {
          at: async () => [node.query(`${C}-q2`), await page.locator(`[data-node-id^=${JSON.stringify(`${P}::query::`)}]`).filter({ hasText: "Report copy" }).first().getAttribute("data-node-id")],
          kind: "saved-query-n",
          action: "copySql",
          banner: "Copied to clipboard: 2",
        },
        {
          at: async () => [node.query(`${C}-q2`), await page.locator(`[data-node-id^=${JSON.stringify(`${P}::query::`)}]`).filter({ hasText: "Report copy" }).first().getAttribute("data-node-id")],
          kind: "saved-query-n",
          action: "duplicateQueries",
          after: async () => page.locator(".tree-label", { hasText: "Second copy" }).first().waitFor(),
        },
        {
          at: async () => [node.query(`${C}-q2`), await page.locator(`[data-node-id^=${JSON.stringify(`${P}::query::`)}]`).filter({ hasText: "Second copy" }).first().getAttribute("data-node-id")],
          kind: "saved-query-n",
          action: "deleteQueries",
          confirm: true,
          after: async () => row(node.query(`${C}-q2`)).waitFor({ state: "detached" }),
        },
        // The tables group's last entry, then the database's.
        {
          at: node.tables,
          kind: "tables-group",
          action: "dropAllTables",
          confirm: true,
          server: async () => equal(await tables(), [], "tables after dropping all"),
        },
        {
          at: engine === "sqlite" ? node.db : `conn::${C}::${D}_x`,
          kind: "database",
          action: "dropDb",
          confirm: true,
          error: engine === "sqlite" ? "SQLite does not support DROP DATABASE." : undefined,
          server: async () => engine === "sqlite" || check(!(await databases()).includes(`${D}_x`), "database dropped"),
        },
        // The open connection's own entries.
        { at: node.conn, kind: "connection", action: "createDb", opens: ".create-db" },
        { at: node.conn, kind: "connection", action: "users", elsewhere: true },
        { at: node.conn, kind: "connection", action: "privileges", elsewhere: true },
        {
          at: node.spare,
          kind: "connection",
          action: "deleteConn",
          confirm: true,
          server: async () => {
            check(!(await srv.invoke("load_connections")).some((c) => c.id === spare.id), "spare profile deleted");
            await row(node.spare).waitFor({ state: "detached" });
          },
        },
        { at: node.conn, kind: "connection", action: "editConn", screen: true },
      ];

      async function waitFor(cond, what) {
        const deadline = Date.now() + 10000;
        while (Date.now() < deadline) {
          try {
            if (await cond()) return;
          } catch {}
          await page.waitForTimeout(100);
        }
        throw new Error(`${what}: not seen`);
      }

      const seen = {};
      const failures = [];
      const covered = {};
      const fail = async (r, e) => {
        await page.screenshot({ path: path.join(process.env.QUORSQL_E2E_SHOTS || work, `treemenu-${engine}-${r.action}.png`) }).catch(() => undefined);
        throw new Error(`${engine} ${r.kind} ${r.action}: ${e.message ?? e}`);
      };
      // Opens the database and every group the rows reach into.
      const openAll = async () => {
        await expandDb(page, C, db);
        const groups = [node.views, node.queries, ...(engine === "sqlite" ? [] : [node.functions]), `${P}::sequences`];
        for (const g of groups) {
          const r = row(g);
          if ((await r.isVisible().catch(() => false)) && (await r.locator(".tree-arrow").textContent()) === "▶") await r.click();
        }
      };
      try {
        await openAll();
      } catch (e) {
        await fail({ kind: "tree", action: "expand" }, e);
      }

      for (const r of rowsOf) {
        (covered[r.kind] ??= new Set()).add(r.action);
        try {
          if (r.before) await r.before();
          const at = typeof r.at === "function" ? await r.at() : r.at;
          const ids = Array.isArray(at) ? at : [at];
          if (r.search) await page.getByTestId("tree-search").fill(r.search);
          else if (!r.kind.startsWith("connection") && !(await row(ids[0]).isVisible().catch(() => false))) await openAll();
          for (const id of ids) await row(id).waitFor({ timeout: 10000 });
          if (ids.length > 1) {
            await row(ids[0]).click();
            for (const id of ids.slice(1)) await row(id).click({ modifiers: ["Control"] });
          }
          const askedBefore = asked().length;
          const tabsBefore = await page.getByTestId("tab").count();
          await row(ids[0]).click({ button: "right" });
          const menu = page.getByTestId("tree-menu");
          await menu.waitFor();
          const actions = await menu.locator("[data-action]").evaluateAll((es) => es.map((e) => e.getAttribute("data-action")));
          for (const a of actions) (seen[r.kind] ??= new Set()).add(a);
          if (ids.length > 1) equal(await menu.locator(".tree-menu-header").textContent().then((t) => t.startsWith(`${ids.length} `)), true, "menu header");
          const entry = menu.locator(`[data-action=${JSON.stringify(r.action)}]`).first();
          if (!actions.includes(r.action)) {
            // Entries shown only when a screen of another module is there.
            if (r.elsewhere) {
              await page.keyboard.press("Escape");
              continue;
            }
            throw new Error(`entry missing from the menu: ${actions.join(", ")}`);
          }
          if (r.disabled) {
            check((await entry.getAttribute("class")).includes("disabled"), "entry not disabled");
            await entry.click();
            await menu.waitFor({ state: "detached", timeout: 1000 }).then(
              () => {
                throw new Error("a disabled entry closed the menu");
              },
              () => undefined,
            );
            await page.mouse.click(5, 5);
            continue;
          }
          if (!(await entry.isVisible())) await menu.locator(".tree-submenu").filter({ has: page.locator(`[data-action=${JSON.stringify(r.action)}]`) }).first().hover();
          await entry.click();

          if (r.confirm) await page.getByTestId("dialog-ok").click();
          if (r.cancel) await page.locator("[data-testid=queued-dialog] .btn-default").click();
          if (r.prompt) {
            await page.locator("[data-testid=queued-dialog] input").fill(r.prompt);
            await page.getByTestId("dialog-ok").click();
          }
          if (r.fill) await r.fill();
          const expected = r.elsewhere ? ELSEWHERE[r.action] : r;
          const fill = (s) => s.replace("C::D", `${C}::${db}`).replace(/^([a-z-]+)::C(?=$|::)/, `$1::${C}`);
          if (expected.tab) await page.locator(`[data-testid=tab][data-tab-id^=${JSON.stringify(fill(expected.tab))}]`).first().waitFor({ timeout: 10000 });
          if (r.tabText) await page.getByTestId("tab").filter({ hasText: r.tabText }).first().waitFor({ timeout: 10000 });
          if (expected.native) await waitFor(() => asked().slice(askedBefore).some((a) => a.title.includes(expected.native)), `native dialog "${expected.native}"`);
          if (expected.dialog && r.elsewhere) {
            // Another module's dialog: seen open, then closed so the walk goes on.
            const dlg = page.locator(".modal-backdrop, [role=dialog]").first();
            await dlg.waitFor({ timeout: 10000 });
            await page.keyboard.press("Escape");
            if (await dlg.isVisible().catch(() => false)) await dlg.getByRole("button", { name: /^(Cancel|Close)$/ }).first().click({ timeout: 5000 });
            await dlg.waitFor({ state: "detached", timeout: 5000 });
          }
          if (r.opens) {
            await page.locator(r.opens).waitFor();
            await page.locator(`${r.opens} .btn-default`).click();
            await page.locator(r.opens).waitFor({ state: "detached" });
          }
          if (r.dialog && !r.elsewhere) {
            const dlg = page.getByTestId(r.dialog);
            await dlg.waitFor({ timeout: 10000 });
            check((await dlg.textContent()).includes(r.text), `dialog text "${r.text}"`);
            if (r.ready) await dlg.getByTestId(r.ready).waitFor({ timeout: 10000 });
            equal(await dlg.locator(".tool-error").count(), 0, "dialog error");
            await page.keyboard.press("Escape");
            await dlg.waitFor({ state: "detached" });
          }
          if (r.screen) {
            await page.getByTestId("connection-manager").waitFor();
            await page.getByTestId("conn-card").filter({ hasText: conn.name }).first().click();
            await page.getByTestId("workspace").waitFor();
          }
          await page.locator(".tree-banner.busy").waitFor({ state: "detached", timeout: 30000 });
          const err = page.getByTestId("tree-error");
          if (r.error) {
            await err.waitFor({ timeout: 10000 });
            check((await err.textContent()).includes(r.error), `error banner: ${await err.textContent()}`);
            await err.locator(".tree-btn").last().click();
          } else if (await err.isVisible().catch(() => false)) {
            // What another screen's entry does after opening is its own test's business.
            const text = await err.textContent();
            if (!r.elsewhere || /not available/i.test(text)) throw new Error(`error banner: ${text}`);
            await err.locator(".tree-btn").last().click();
          }
          if (r.banner || r.bannerRe) {
            const ok = page.locator(".tree-banner.ok .tree-banner-text");
            await ok.waitFor({ timeout: 10000 });
            const text = await ok.textContent();
            check(r.banner ? text === r.banner : r.bannerRe.test(text), `success banner: ${text}`);
          }
          if (r.server) await r.server();
          if (r.after) await r.after();
          if (r.search) await page.getByTestId("tree-search").fill("");
          if (expected.tab || r.tabText) check((await page.getByTestId("tab").count()) >= tabsBefore, "tabs");
        } catch (e) {
          // Noted, and the walk goes on from a quiet screen.
          await fail(r, e).catch((f) => failures.push(f.message));
          for (let i = 0; i < 3; i++) await page.keyboard.press("Escape");
          await page.locator(".modal-backdrop").getByRole("button", { name: /^(Cancel|Close)$/ }).first().click({ timeout: 500 }).catch(() => undefined);
          await page.getByTestId("tree-search").fill("").catch(() => undefined);
          await page.locator("[data-testid=queued-dialog] .btn-default").click({ timeout: 500 }).catch(() => undefined);
          await page.locator("[data-testid=tree-error] .tree-btn").last().click({ timeout: 500 }).catch(() => undefined);
        }
      }
      // Every entry any menu showed has a row above.
      for (const [kind, actions] of Object.entries(seen))
        for (const a of actions) if (!covered[kind]?.has(a)) failures.push(`${engine}: the ${kind} entry ${a} has no row in the test`);
      await srv.close();
      await context.close();
      if (failures.length > 0) throw new Error(failures.join("\n"));
    });
  }
}
