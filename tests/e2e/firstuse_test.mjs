// Browser tests of what a new user meets first: a new query tab on the
// profile's own database and with the keyboard, Escape in the import wizard,
// the tree's Edit Connection, and a PostgreSQL database whose tables all live
// in a schema other than the connection's. Against the real program and the
// servers of scripts/testenv. Registered by browser_test.mjs.
import fs from "node:fs";
import path from "node:path";
import { openWorkspace, serverProfiles } from "./pages.mjs";
import { menuPick } from "./treemenu_test.mjs";

export function register({ test, check, equal, browser, address, work, harness }) {
  const servers = serverProfiles();
  if (!servers.mariadb || !servers.postgres) {
    if (process.env.CI === "true")
      test("first-use tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST or QUORSQL_TEST_PG_HOST is not set");
      });
    else console.log("skip first-use tests: source the env file of scripts/testenv to run them");
    return;
  }

  const backEnd = async () => {
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    const invoke = (cmd, args) => h.evaluate(([c, a]) => QuorIpc.invoke(c, a), [cmd, args]);
    return { own, invoke, run: (conn, sql, database = conn.database) => invoke("execute_query", { conn, database, sql }) };
  };

  test("first use: a new query tab starts on the profile's database and takes the keys typed at once", async () => {
    const b = await backEnd();
    const base = servers.mariadb;
    // A database that sorts after the server's first, so the list's first is another one.
    const own = "zz_w8_profile_db";
    await b.run(base, `CREATE DATABASE IF NOT EXISTS ${own}`);
    const conn = { ...base, database: own, id: "e2e-first-query", name: "First query" };
    await b.invoke("save_connection", { conn });
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      const list = (await b.invoke("list_databases", { conn })).filter((d) => d !== own);
      check(list.length > 0 && list[0] < own, `the server lists another database first: ${list[0]}`);
      await page.getByTestId("tb-new-query").click();
      const tab = page.getByTestId("sql-editor-tab").last();
      await tab.waitFor();
      await tab.locator(".cm-content").waitFor();
      await page.keyboard.type("SELECT DATABASE() AS db");
      await tab.getByTestId("sql-db-select").locator(`option[value="${list[0]}"]`).waitFor({ state: "attached" });
      equal(await tab.getByTestId("sql-db-select").inputValue(), own, "the editor's database");
      equal(await tab.locator(".cm-content").textContent(), "SELECT DATABASE() AS db", "the keys typed at once are in the editor");
      await tab.getByTestId("sql-run").click();
      await tab.getByTestId("sql-running").waitFor({ state: "detached", timeout: 30000 });
      equal(await tab.locator('tr[data-row="0"] td').nth(1).textContent(), own, "the query ran on the profile's database");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
      await b.run(base, `DROP DATABASE IF EXISTS ${own}`).catch(() => {});
      await b.own.close();
    }
  });

  test("first use: Escape asks before the import wizard drops a chosen file", async () => {
    const b = await backEnd();
    const conn = { ...servers.mariadb, id: "e2e-first-escape", name: "First escape" };
    await b.invoke("save_connection", { conn });
    const file = path.join(work, "first-escape.csv");
    fs.writeFileSync(file, "a,b\n1,2\n");
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      const wizard = page.getByTestId("import-wizard");
      const dialog = page.getByTestId("queued-dialog");
      await page.getByTestId("tb-import").click();
      await wizard.waitFor();
      // Nothing chosen yet: nothing to lose.
      await page.keyboard.press("Escape");
      await wizard.waitFor({ state: "detached" });
      await page.getByTestId("tb-import").click();
      await wizard.getByTestId("imp-file").setInputFiles(file);
      await wizard.getByTestId("imp-drop").filter({ hasText: "first-escape.csv" }).waitFor();
      await page.keyboard.press("Escape");
      await dialog.waitFor();
      await dialog.getByTestId("dialog-cancel").click();
      await dialog.waitFor({ state: "detached" });
      check(await wizard.getByTestId("imp-drop").filter({ hasText: "first-escape.csv" }).isVisible(), "the wizard keeps its file after No");
      await page.keyboard.press("Escape");
      await dialog.getByTestId("dialog-ok").click();
      await wizard.waitFor({ state: "detached" });
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
      await b.own.close();
    }
  });

  test("first use: the tree's Edit Connection opens that profile's editor", async () => {
    const b = await backEnd();
    const conn = { ...servers.mariadb, id: "e2e-first-edit", name: "First edit" };
    await b.invoke("save_connection", { conn });
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      const connRow = page.getByTestId("database-tree").getByTestId("tree-row").filter({ hasText: conn.name }).first();
      await menuPick(page, connRow, "editConn");
      const editor = page.getByTestId("connection-editor");
      await editor.waitFor({ timeout: 10000 });
      equal(await editor.getByTestId("conn-name").inputValue(), conn.name, "the editor is that profile's");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
      await b.own.close();
    }
  });

  test("first use: a PostgreSQL database whose tables all live in another schema says so in the tree", async () => {
    const b = await backEnd();
    const base = servers.postgres;
    const db = "w8_elsewhere";
    await b.run(base, `DROP DATABASE IF EXISTS ${db} WITH (FORCE)`);
    await b.run(base, `CREATE DATABASE ${db}`);
    const conn = { ...base, database: db, id: "e2e-first-schema", name: "First schema" };
    await b.run(conn, "CREATE SCHEMA sales");
    await b.run(conn, "CREATE TABLE sales.orders (id int)");
    await b.run(conn, 'CREATE SCHEMA "Stock"');
    await b.run(conn, 'CREATE TABLE "Stock".items (id int)');
    await b.invoke("save_connection", { conn });
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      const tree = page.getByTestId("database-tree");
      const dbRow = tree.getByTestId("tree-row").filter({ hasText: db }).first();
      await dbRow.waitFor({ timeout: 10000 });
      const note = tree.locator(".tree-schema-note");
      if (!(await note.isVisible().catch(() => false))) await dbRow.click();
      await tree.getByTestId("tree-row").filter({ hasText: "(0)" }).first().waitFor({ timeout: 10000 });
      await note.waitFor({ timeout: 10000 });
      const word = await note.textContent();
      const m = /^The connection's schema public \(current_schema\(\)\) holds no tables; tables are in: (.*)$/.exec(word);
      equal(m?.[1].split(", ").sort(), ["Stock", "sales"], `the tree's word: ${word}`);
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
      await b.run(base, `DROP DATABASE IF EXISTS ${db} WITH (FORCE)`).catch(() => {});
      await b.own.close();
    }
  });
}
