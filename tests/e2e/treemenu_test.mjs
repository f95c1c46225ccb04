// One table-driven browser test of the tree's context menus: every entry of
// every node kind on MariaDB, PostgreSQL and SQLite, each checked against the
// server (or the screen it must open) afterwards. Registered by
// browser_test.mjs; its helpers serve the other tree tests too.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { answerPickers, loadTexts, openWorkspace, serverProfiles } from "./pages.mjs";

export const nodeRow = (page, id) => page.locator(`[data-testid=tree-row][data-node-id=${JSON.stringify(id)}]`);

// Opens the connection (unless it opened by itself) and the database. Only
// the connection the workspace was opened on opens by itself, a moment after
// the tree is drawn; for any other (`opened: false`) nothing is waited for.
export async function expandDb(page, connId, db, { opened = true } = {}) {
  const conn = nodeRow(page, `conn::${connId}`);
  await conn.waitFor({ timeout: 10000 });
  const dbRow = nodeRow(page, `conn::${connId}::${db}`);
  const shown = opened ? await dbRow.waitFor({ timeout: 2000 }).then(() => true, () => false) : await dbRow.isVisible();
  if (!shown) await conn.click();
  await dbRow.waitFor({ timeout: 10000 });
  const tables = nodeRow(page, `conn::${connId}::${db}::tables`);
  if (!(await tables.isVisible().catch(() => false))) await dbRow.click();
  await tables.waitFor({ timeout: 10000 });
}

// Presses a menu entry as a user does: a submenu's entry by moving the
// pointer onto the submenu's label, then onto the entry where it is drawn.
// The entry must be what is drawn at its own middle: one clipped by the
// menu's box, or covered, fails here (a locator's click would scroll it
// into view instead).
export async function pressEntry(page, menu, action) {
  const entry = menu.locator(`[data-action=${JSON.stringify(action)}]`).first();
  const holder = menu.locator(".tree-submenu").filter({ has: page.locator(`[data-action=${JSON.stringify(action)}]`) });
  if ((await holder.count()) > 0) {
    const label = await holder.first().locator(".menu-entry-label").first().boundingBox();
    await page.mouse.move(label.x + label.width / 2, label.y + label.height / 2);
    await entry.waitFor();
  }
  const box = await entry.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  const drawn = await entry.evaluate((el, [x, y]) => {
    const top = document.elementFromPoint(x, y);
    return !!top && (top === el || el.contains(top));
  }, [x, y]);
  if (!drawn) throw new Error(`menu entry ${action} is not drawn where it stands (clipped or covered)`);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.up();
}

// Right-clicks the row and presses the entry, opening its submenu first.
export async function menuPick(page, row, action) {
  await row.click({ button: "right" });
  const menu = page.getByTestId("tree-menu");
  await menu.waitFor();
  await pressEntry(page, menu, action);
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

const MAINT = ["check", "optimize", "repair", "analyze"];
// A row that fails must not hold up the rows after it.
const STEP_MS = 6000;
const WORK_MS = 20000;

export function register({ test, check, equal, browser, address, work, harness }) {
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
      // The texts of the language the walk runs in (the default, English).
      const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..", "..");
      const english = Object.fromEntries(Object.entries(await loadTexts(root)).map(([k, row]) => [k, row[3]]));
      const lite = engine === "sqlite";
      const queries = path.join(work, `menu-queries-${engine}`);
      mkdirSync(path.join(queries, db), { recursive: true });
      writeFileSync(path.join(queries, db, "From file.sql"), "SELECT 2");
      conn.queries_path = queries;
      const dumps = path.join(work, `menu-dumps-${engine}`);
      mkdirSync(dumps, { recursive: true });
      const script = path.join(work, `menu-${engine}.sql`);
      writeFileSync(script, "SELECT 1;\n");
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
      if (lite) writeFileSync(conn.host, "");
      for (const [where, sql] of fixture) await srv.run(conn, where, sql);
      await srv.run(conn, db, "INSERT INTO m_a VALUES (1, 'a'), (2, 'b'), (3, 'c')");
      await srv.run(conn, db, "INSERT INTO m_b VALUES (1, 'x'), (2, 'y')");

      const tables = async () => (await srv.invoke("list_tables", { conn, database: db })).sort();
      const views = async () => (await srv.invoke("list_views", { conn, database: db })).sort();
      const count = async (t) => Number((await srv.rows(conn, db, `SELECT COUNT(*) FROM ${t}`))[0][0]);
      const databases = () => srv.invoke("list_databases", { conn });
      const opened = () => {
        try {
          return readFileSync(path.join(work, "opened"), "utf8");
        } catch {
          return "";
        }
      };

      const context = await browser.newContext({ viewport: { width: 1500, height: 950 }, permissions: ["clipboard-read", "clipboard-write"] });
      // The file pickers answer with this test's own files; each save dialog's
      // proposed name is kept for its row to check.
      const proposed = [];
      await answerPickers(context, {
        pick_sql_file: () => ({ path: script, filename: path.basename(script) }),
        pick_save_sql_file: ({ defaultName }) => {
          proposed.push(defaultName);
          return path.join(dumps, defaultName);
        },
      });
      await context.addInitScript(
        ([C, db]) => {
          if (localStorage.getItem("quorsql-saved-queries")) return;
          const q = (id, name, sql) => ({ id, createdAt: 1, name, sql, connId: C, database: db });
          localStorage.setItem("quorsql-saved-queries", JSON.stringify([q(`${C}-q1`, "Report", "SELECT 1"), q(`${C}-q2`, "Second", "SELECT 22")]));
        },
        [C, db],
      );
      const page = await openWorkspace(context, address, conn.name);
      page.setDefaultTimeout(STEP_MS);
      const P = `conn::${C}::${db}`;
      const row = (id) => nodeRow(page, id);
      const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
      const byName = (prefix) => async () => (await tables()).filter((t) => t.startsWith(prefix) && t !== prefix);
      const today = new Date().toISOString().slice(0, 10);
      let before = null;

      // Node addresses: the tree's id forms.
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

      // Entries the engine lacks are disabled and say why.
      const noDatabases = /SQLite/;
      // Each row: the node(s), the entry, and what must follow.
      const maint = (id, kind) =>
        MAINT.map((op) => ({ at: id, kind, action: `maintenance:${op}`, dialog: "maintenance-dialog", text: `${op.toUpperCase()} TABLE` }));
      // A dump: the proposed file name, the banner, and the file it wrote.
      const dumpRow = (at, kind, data, name, tablesIn, seed) => ({
        at,
        kind,
        action: data ? "dump:data" : "dump:structure",
        before: async () => {
          rmSync(path.join(dumps, name), { force: true });
          if (seed) await srv.run(conn, db, seed);
        },
        bannerRe: new RegExp(`^Dump successful! (${tablesIn} tables )?→ ${path.join(dumps, name).replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`),
        after: async () => {
          equal(proposed.at(-1), name, "proposed file name");
          const text = existsSync(path.join(dumps, name)) ? readFileSync(path.join(dumps, name), "utf8") : "";
          check(/CREATE TABLE[^\n]*m_a/i.test(text), `no CREATE TABLE of m_a in the dump: ${text.slice(0, 200)}`);
          check(/INSERT INTO/i.test(text) === data, data ? "no rows in the dump" : "rows in a structure-only dump");
        },
      });
      const rowsOf = [
        { at: node.conn, kind: "connection", action: "closeConn", after: async () => row(node.conn).and(page.locator(".closed")).waitFor() },
        { at: node.conn, kind: "connection-closed", action: "deleteConn", cancel: true, server: async () => check((await srv.invoke("load_connections")).some((c) => c.id === C), "profile kept") },
        { at: node.conn, kind: "connection-closed", action: "openConn", after: async () => row(P).waitFor({ timeout: WORK_MS }) },
        { at: node.conn, kind: "connection", action: "closeConn", after: async () => row(node.conn).and(page.locator(".closed")).waitFor() },
        // Back in the connection manager, the closed connection's card opens it again.
        { at: node.conn, kind: "connection-closed", action: "editConn", screen: true, after: async () => row(P).waitFor({ timeout: WORK_MS }) },
        { at: node.db, kind: "database", action: "er", tab: `er::C::D`, content: "m_a" },
        lite
          ? { at: node.db, kind: "database", action: "createDb", disabled: true, reason: noDatabases }
          : {
              at: node.db,
              kind: "database",
              action: "createDb",
              fill: async () => {
                const dlg = page.locator(".create-db");
                await dlg.waitFor();
                await dlg.locator("label[for=create-db-charset]").filter({ hasNotText: "…" }).waitFor();
                equal(await dlg.locator("label[for=create-db-charset]").textContent(), engine === "postgres" ? "Encoding" : "Character Set", "the character set's label");
                await dlg.locator("input").first().fill(`${D}_x`);
                await dlg.getByRole("button", { name: "Create" }).click();
              },
              server: async () => check((await databases()).includes(`${D}_x`), "database created"),
            },
        { at: node.db, kind: "database", action: "newTable", dialog: "ct-dialog", text: english.ctHeading, ready: "ct-name" },
        { at: node.db, kind: "database", action: "newView", tab: "view-editor::new::C::D::" },
        { at: node.db, kind: "database", action: "triggers", tab: "triggers::C::D" },
        { at: node.db, kind: "database", action: "backup", tab: "backup::C::D", content: db },
        dumpRow(node.db, "database", true, `${db}_dump_${today}.sql`, "\\d+"),
        dumpRow(node.db, "database", false, `${db}_dump_${today}.sql`, "\\d+"),
        { at: node.db, kind: "database", action: "executeSql", dialog: "runsql-dialog", text: "Run SQL file", contains: path.basename(script), ready: "runsql-run" },
        { at: node.db, kind: "database", action: "structCompare", label: "Structure Compare", tab: "struct-compare::C::D" },
        { at: node.db, kind: "database", action: "dataTransfer", tab: "data-transfer::C::D" },
        { at: node.db, kind: "database", action: "visualQuery", tab: "visual-query::C::D", content: "m_a" },
        lite
          ? { at: node.db, kind: "database", action: "processList", disabled: true, reason: /SQLite has no server processes/ }
          : { at: node.db, kind: "database", action: "processList", tab: "process-list::C" },
        { at: node.db, kind: "database", action: "scheduler", tab: "task-scheduler::C" },
        ...maint(node.db, "database"),
        { at: node.db, kind: "database", action: "dbProperties", dialog: "db-properties-dialog", text: "Database Properties", ready: "dbprop-name" },
        ...(lite ? [] : [{ at: node.db, kind: "database", action: "renameDb", dialog: "rename-db-dialog", text: "Rename Database", ready: engine === "mariadb" ? "rdb-plan" : "rdb-native" }]),
        // Tables, one at a time.
        { at: node.table("m_a"), kind: "table", action: "openData", tab: "table::C::D::m_a", content: "b" },
        { at: node.table("m_a"), kind: "table", action: "openStructure", tab: "structure::C::D::m_a", content: "id" },
        { at: node.table("m_a"), kind: "table", action: "triggers", tab: "triggers::C::D::m_a" },
        ...(engine === "mariadb" ? [{ at: node.table("m_hist"), kind: "table", action: "rowHistory", tab: "history::C::D::m_hist" }] : []),
        {
          at: node.table("m_a"),
          kind: "table",
          action: "copyDdl",
          banner: "Copied to clipboard: 1",
          after: async () => check(/CREATE TABLE[^\n]*m_a/i.test(await clipboard()), "DDL on the clipboard"),
        },
        { at: node.table("m_a"), kind: "table", action: "ddlInEditor", tabText: "DDL: m_a", content: "CREATE TABLE" },
        dumpRow(node.table("m_a"), "table", true, `m_a_dump_${today}.sql`, ""),
        dumpRow(node.table("m_a"), "table", false, `m_a_dump_${today}.sql`, ""),
        { at: node.table("m_a"), kind: "table", action: "dump:sample", dialog: "sample-dump-dialog", text: "SQL Dump with Sample Data", ready: "sd-selected" },
        { at: node.table("m_a"), kind: "table", action: "importToTable", dialog: "import-wizard", text: "Import data", contains: db },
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
        { at: [node.table("m_a"), node.table("m_r")], kind: "table-n", action: "ddlInEditor", tabText: "DDL (2)", content: "CREATE TABLE" },
        // Both tables were emptied above: a row of its own for the data dump.
        dumpRow([node.table("m_a"), node.table("m_r")], "table-n", true, `${db}_2_tables_dump_${today}.sql`, "2", "INSERT INTO m_a VALUES (9, 'd')"),
        dumpRow([node.table("m_a"), node.table("m_r")], "table-n", false, `${db}_2_tables_dump_${today}.sql`, "2"),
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
        {
          at: node.tables,
          kind: "tables-group",
          action: "copyAllTables",
          bannerRe: /^\d+ tables copied$/,
          after: async () => equal((await clipboard()).split("\n").sort(), await tables(), "table names on the clipboard"),
        },
        ...maint(node.tables, "tables-group"),
        // Views.
        { at: node.views, kind: "views-group", action: "newView", tab: "view-editor::new::C::D::" },
        // Read-only, as a double-click opens it: a view has no key to write by.
        { at: node.view("v_a"), kind: "view", action: "openView", tab: "view::C::D::v_a", content: english.gridViewReadOnly },
        { at: node.view("v_a"), kind: "view", action: "openDesign", tab: "view-editor::C::D::v_a" },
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
              { at: node.seq("s_a"), kind: "sequence", action: "openSequence", tab: "seq::C::D::s_a", content: "CREATE SEQUENCE" },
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
        ...(lite
          ? []
          : [
              { at: node.functions, kind: "functions-group", action: "openRoutines", tab: "proc-editor::C::D", content: "f_a" },
              // The filter shows the group's children without opening the group.
              { at: node.func("f_a"), kind: "function", action: "openRoutines", tab: "proc-editor::C::D", content: "f_a", search: "f_a" },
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
        lite
          ? { at: node.db, kind: "database", action: "dropDb", disabled: true, reason: noDatabases }
          : {
              at: `conn::${C}::${D}_x`,
              kind: "database",
              action: "dropDb",
              confirm: true,
              server: async () => check(!(await databases()).includes(`${D}_x`), "database dropped"),
            },
        // The open connection's own entries.
        lite
          ? { at: node.conn, kind: "connection", action: "createDb", disabled: true, reason: noDatabases }
          : { at: node.conn, kind: "connection", action: "createDb", opens: ".create-db" },
        ...(lite
          ? [
              { at: node.conn, kind: "connection", action: "users", disabled: true, reason: /SQLite has no users/ },
              { at: node.conn, kind: "connection", action: "privileges", disabled: true, reason: /SQLite has no users/ },
            ]
          : [
              { at: node.conn, kind: "connection", action: "users", tab: "users::C" },
              { at: node.conn, kind: "connection", action: "privileges", tab: "privileges::C" },
            ]),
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

      async function waitFor(cond, what, ms = STEP_MS) {
        const deadline = Date.now() + ms;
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
        await page.screenshot({ path: path.join(process.env.QUORSQL_E2E_SHOTS || work, `treemenu-${engine}-${r.kind}-${r.action}.png`) }).catch(() => undefined);
        const message = `${engine} ${r.kind} ${r.action}: ${e.message ?? e}`;
        // Shown at once too: the runner prints results only at its end.
        console.error(`[tree menu] ${message.split("\n")[0]}`);
        throw new Error(message);
      };
      // Opens the database and every group the rows reach into.
      const openAll = async () => {
        await expandDb(page, C, db);
        const groups = [node.views, node.queries, ...(lite ? [] : [node.functions]), `${P}::sequences`];
        for (const g of groups) {
          const r = row(g);
          if ((await r.isVisible().catch(() => false)) && (await r.locator(".tree-arrow").textContent()) === "▶") await r.click();
        }
      };
      const modal = page.locator(".modal-backdrop, .dialog-backdrop");
      // After a failed row: every dialog closed, the filter and the banners
      // cleared; a page that stays blocked is loaded again.
      const quiet = async () => {
        for (let i = 0; i < 3 && (await modal.count()) > 0; i++) {
          await page.keyboard.press("Escape");
          await page.waitForTimeout(100);
        }
        const closer = modal.getByRole("button", { name: /^(Cancel|Close|Odustani|Zatvori|✕)$/ });
        for (let i = 0; i < 3 && (await modal.count()) > 0; i++) await closer.first().click({ timeout: 500 }).catch(() => undefined);
        if ((await modal.count()) > 0 || !(await page.getByTestId("workspace").isVisible().catch(() => false))) {
          await page.reload();
          await page.getByTestId("splash").waitFor({ state: "detached", timeout: 10000 }).catch(() => undefined);
          const card = page.getByTestId("conn-card").filter({ hasText: conn.name }).first();
          if (await card.isVisible().catch(() => false)) await card.click();
          await page.getByTestId("workspace").waitFor().catch(() => undefined);
        }
        await page.getByTestId("tree-search").fill("").catch(() => undefined);
        await page.locator("[data-testid=tree-error] .tree-btn").last().click({ timeout: 500 }).catch(() => undefined);
        await page.locator(".tree-banner.ok .tree-btn").click({ timeout: 500 }).catch(() => undefined);
      };
      try {
        await openAll();
      } catch (e) {
        await fail({ kind: "tree", action: "expand" }, e);
      }

      const started = Date.now();
      for (const r of rowsOf) {
        (covered[r.kind] ??= new Set()).add(r.action);
        try {
          if (r.before) await r.before();
          const at = typeof r.at === "function" ? await r.at() : r.at;
          const ids = Array.isArray(at) ? at : [at];
          if (r.search) await page.getByTestId("tree-search").fill(r.search);
          else if (!r.kind.startsWith("connection") && !(await row(ids[0]).isVisible().catch(() => false))) await openAll();
          for (const id of ids) await row(id).waitFor();
          if (ids.length > 1) {
            await row(ids[0]).click();
            for (const id of ids.slice(1)) await row(id).click({ modifiers: ["Control"] });
          }
          const tabsBefore = await page.getByTestId("tab").evaluateAll((ts) => ts.map((t) => t.getAttribute("data-tab-id")));
          await row(ids[0]).click({ button: "right" });
          const menu = page.getByTestId("tree-menu");
          await menu.waitFor();
          const shown = await menu.locator("[data-action]").evaluateAll((es) =>
            es.map((e) => ({ action: e.getAttribute("data-action"), disabled: e.classList.contains("disabled"), reason: e.getAttribute("title") ?? "" })),
          );
          for (const s of shown) {
            (seen[r.kind] ??= new Map()).set(s.action, s);
            // A disabled entry tells why; the read-only mark of a query file and
            // a paste with nothing copied say it in their own label.
            if (s.disabled && !s.reason && s.action !== "readOnly" && s.action !== "paste") throw new Error(`entry ${s.action} is disabled without a reason`);
          }
          if (ids.length > 1) equal(await menu.locator(".tree-menu-header").textContent().then((t) => t.startsWith(`${ids.length} `)), true, "menu header");
          const entry = menu.locator(`[data-action=${JSON.stringify(r.action)}]`).first();
          const mine = shown.find((s) => s.action === r.action);
          if (!mine) throw new Error(`entry missing from the menu: ${shown.map((s) => s.action).join(", ")}`);
          if (r.disabled) {
            check(mine.disabled, "entry not disabled");
            if (r.reason) check(r.reason.test(mine.reason), `reason of the disabled entry: "${mine.reason}"`);
            await pressEntry(page, menu, r.action);
            await menu.waitFor({ state: "detached", timeout: 1000 }).then(
              () => {
                throw new Error("a disabled entry closed the menu");
              },
              () => undefined,
            );
            await page.keyboard.press("Escape");
            await menu.waitFor({ state: "detached" });
            continue;
          }
          check(!mine.disabled, `entry disabled: ${mine.reason}`);
          if (r.label) equal((await entry.textContent()).trim(), r.label, "the entry's label");
          await pressEntry(page, menu, r.action);

          if (r.confirm) await page.getByTestId("dialog-ok").click();
          if (r.cancel) {
            // Escape answers a confirmation with No.
            await page.getByTestId("queued-dialog").waitFor();
            await page.keyboard.press("Escape");
            await page.getByTestId("queued-dialog").waitFor({ state: "detached" });
          }
          if (r.prompt) {
            await page.locator("[data-testid=queued-dialog] input").fill(r.prompt);
            await page.getByTestId("dialog-ok").click();
          }
          if (r.fill) await r.fill();
          const fill = (s) => s.replace("C::D", `${C}::${db}`).replace(/^([a-z-]+)::C(?=$|::)/, `$1::${C}`);
          let screenTab = null;
          if (r.tab) screenTab = page.locator(`[data-testid=tab][data-tab-id^=${JSON.stringify(fill(r.tab))}]`).first();
          if (r.tabText) screenTab = page.getByTestId("tab").filter({ hasText: r.tabText }).first();
          if (screenTab) {
            // The tab is shown, and its screen draws the object.
            await screenTab.waitFor();
            const id = await screenTab.getAttribute("data-tab-id");
            check((await screenTab.getAttribute("class")).includes("active"), `tab ${id} opened but not shown`);
            const screen = page.locator(`[data-screen-of=${JSON.stringify(id)}]`);
            await waitFor(async () => (await screen.innerText()).trim().length > 0, `content of tab ${id}`, WORK_MS);
            let shows = "";
            // An editor's text is not part of the page's rendered text: read it apart.
            const shown = async () => [await screen.innerText(), ...(await screen.locator(".cm-content").allTextContents())].join("\n");
            if (r.content) await waitFor(async () => (shows = await shown()).includes(r.content), `"${r.content}" in tab ${id}`, WORK_MS).catch((e) => {
              throw new Error(`${e.message}; it shows: ${JSON.stringify(shows.slice(0, 300))}`);
            });
            const text = await screen.innerText();
            check(!/not available/i.test(text), `tab ${id}: ${text.slice(0, 200)}`);
            // A screen that opens on a failure has not done its job.
            const errors = screen.locator(".text-danger:visible, .tool-error:visible, [data-testid$=-error]:visible");
            if ((await errors.count()) > 0) throw new Error(`tab ${id} shows an error: ${await errors.first().innerText()}`);
            // Closed again unless it was open before, so the window stays light.
            if (!tabsBefore.includes(id)) {
              await screenTab.getByTestId("tab-close").click();
              await screenTab.waitFor({ state: "detached" });
            }
          }
          if (r.opens) {
            await page.locator(r.opens).waitFor();
            await page.keyboard.press("Escape");
            await page.locator(r.opens).waitFor({ state: "detached" });
          }
          if (r.dialog) {
            // The dialog with its title, ready, and closed by Escape.
            const dlg = page.getByTestId(r.dialog);
            await dlg.waitFor();
            check((await dlg.textContent()).includes(r.text), `dialog text "${r.text}"`);
            if (r.contains) check((await dlg.textContent()).includes(r.contains), `dialog text "${r.contains}"`);
            if (r.ready) await dlg.getByTestId(r.ready).first().waitFor({ timeout: WORK_MS });
            equal(await dlg.locator(".tool-error").count(), 0, "dialog error");
            await page.keyboard.press("Escape");
            await dlg.waitFor({ state: "detached" });
          }
          if (r.screen) {
            await page.getByTestId("connection-manager").waitFor();
            if (r.action === "editConn") {
              const editor = page.getByTestId("connection-editor");
              await editor.waitFor();
              equal(await editor.getByTestId("conn-name").inputValue(), conn.name, "Edit Connection opens the profile's editor");
              await editor.locator(".modal-x").click();
              await editor.waitFor({ state: "detached" });
            }
            await page.getByTestId("conn-card").filter({ hasText: conn.name }).first().click();
            await page.getByTestId("workspace").waitFor();
          }
          await page.locator(".tree-banner.busy").waitFor({ state: "detached", timeout: WORK_MS });
          const err = page.getByTestId("tree-error");
          if (r.error) {
            await err.waitFor();
            check((await err.textContent()).includes(r.error), `error banner: ${await err.textContent()}`);
            await err.locator(".tree-btn").last().click();
          } else if (await err.isVisible().catch(() => false)) throw new Error(`error banner: ${await err.textContent()}`);
          if (r.banner || r.bannerRe) {
            const ok = page.locator(".tree-banner.ok .tree-banner-text");
            await ok.waitFor();
            const text = await ok.textContent();
            check(r.banner ? text === r.banner : r.bannerRe.test(text), `success banner: ${text}`);
            // Closed, so the next row reads its own.
            await page.locator(".tree-banner.ok .tree-btn").click();
          }
          if (r.server) await r.server();
          if (r.after) await r.after();
          if (r.search) await page.getByTestId("tree-search").fill("");
          equal(await modal.count(), 0, "dialogs left open");
        } catch (e) {
          // Noted, and the walk goes on from a quiet screen.
          await fail(r, e).catch((f) => failures.push(f.message));
          await quiet().catch((q) => failures.push(`${engine}: the screen did not come back after ${r.action}: ${q.message}`));
        }
      }
      console.error(`[tree menu] ${engine}: ${rowsOf.length} rows in ${((Date.now() - started) / 1000).toFixed(1)} s, ${failures.length} failed`);
      // Every entry any menu showed has a row above.
      for (const [kind, actions] of Object.entries(seen))
        for (const a of actions.keys()) if (!covered[kind]?.has(a)) failures.push(`${engine}: the ${kind} entry ${a} has no row in the test`);
      await srv.close();
      await context.close();
      if (failures.length > 0) throw new Error(failures.join("\n"));
    });
  }
}
