// Browser tests of what the window says of rows written on one node of a
// Galera cluster (scripts/testenv galera start, DIR/galera.env): a grid save
// into a table the cluster does not replicate, and a table pasted into
// another database, whose count the tree shows too. Registered by
// browser_test.mjs.
import { randomBytes } from "node:crypto";
import { openWorkspace } from "./pages.mjs";
import { openEditor, runAndWait, setText } from "./editor_test.mjs";
import { expandDb, menuPick, nodeRow, serverOf } from "./treemenu_test.mjs";

export function register({ test, check, equal, browser, address, harness }) {
  const env = process.env;
  if (!env.QUORSQL_TEST_GALERA_HOST || !env.QUORSQL_TEST_GALERA_PORT2) {
    if (env.CI === "true")
      test("cluster rows tests find the Galera cluster (QUORSQL_TEST_GALERA_* from scripts/testenv galera)", async () => {
        throw new Error("QUORSQL_TEST_GALERA_HOST is not set");
      });
    else console.log("skip the cluster rows tests: source galera.env of scripts/testenv galera start to run them");
    return;
  }
  const node = (n, id, database) => ({
    id, name: `Cluster ${id}`, db_type: "mariadb", host: env.QUORSQL_TEST_GALERA_HOST, port: Number(env[`QUORSQL_TEST_GALERA_PORT${n}`]),
    username: env.QUORSQL_TEST_GALERA_USER, password: env.QUORSQL_TEST_GALERA_PASSWORD, database,
  });
  const stays = (table, engine) => `${table} is a ${engine} table on a Galera node: its rows stay on this node`;

  // A fresh database on the cluster with the statements' tables, the profile
  // of node 1 saved, and a reader of what every node holds.
  async function cluster(statements) {
    const db = `e2e_gal_${randomBytes(4).toString("hex")}`;
    const one = node(1, `${db}_c`, db);
    const server = await serverOf(browser, harness);
    const setup = node(1, `${db}_setup`, env.QUORSQL_TEST_GALERA_DATABASE);
    await server.run(setup, setup.database, `CREATE DATABASE \`${db}\``);
    for (const s of statements) await server.run(one, db, s);
    await server.save(one);
    const rows = (n, sql) => server.rows(node(n, `${db}_n${n}`, db), db, sql);
    // A node applies the cluster's writes in order: once it shows a later
    // write, it holds every earlier one that reached it.
    const reached = async (n, sql, expected, what) => {
      let got = null;
      for (const end = Date.now() + 10000; Date.now() < end; await new Promise((r) => setTimeout(r, 200))) {
        got = await rows(n, sql);
        if (JSON.stringify(got) === JSON.stringify(expected)) return;
      }
      equal(got, expected, what);
    };
    const drop = () => server.run(setup, setup.database, `DROP DATABASE IF EXISTS \`${db}\``);
    return { db, one, server, rows, reached, drop };
  }

  async function openGrid(page, c, table) {
    await expandDb(page, c.id, c.database);
    await nodeRow(page, `conn::${c.id}::${c.database}::${table}`).click();
    const grid = page.getByTestId("table-data").last();
    await grid.locator('tr[data-row="0"]').waitFor({ timeout: 10000 });
    return grid;
  }
  async function editAndSave(grid, text) {
    const cell = grid.locator('tr[data-row="0"] td[data-col="1"]');
    await cell.dblclick();
    await grid.getByTestId("grid-editor").fill(text);
    await grid.getByTestId("grid-editor").press("Enter");
    await grid.getByTestId("grid-save").click();
    // Done when nothing is pending any more and the page was read again.
    await grid.page().waitForFunction(
      (text) => {
        const g = [...document.querySelectorAll("[data-testid=table-data]")].pop();
        const btn = g?.querySelector("[data-testid=grid-save]");
        const shown = g?.querySelector('tr[data-row="0"] td[data-col="1"]')?.textContent;
        return !!g?.querySelector("[data-testid=grid-save-msg]") || (btn?.disabled && btn.getAttribute("aria-busy") !== "true" && shown === text);
      },
      text,
      { timeout: 15000 },
    );
    const msg = grid.getByTestId("grid-save-msg");
    if (await msg.count()) throw new Error(`save failed: ${await msg.textContent()}`);
  }

  test("a grid save into a MyISAM table of a Galera node, by key or without one, says its row stays on the node; one into InnoDB says nothing", async () => {
    const c = await cluster([
      "CREATE TABLE m (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=MyISAM",
      "INSERT INTO m VALUES (1, 'old')",
      "CREATE TABLE i (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB",
      "INSERT INTO i VALUES (1, 'old')",
      // Without a key, a row is saved by all its values.
      "CREATE TABLE k (n INT, v VARCHAR(20)) ENGINE=MyISAM",
      "INSERT INTO k VALUES (1, 'old')",
    ]);
    const context = await browser.newContext();
    try {
      const page = await openWorkspace(context, address, c.one.name);
      const grid = await openGrid(page, c.one, "m");
      await editAndSave(grid, "edited");
      const box = grid.getByTestId("grid-save-warnings");
      await box.waitFor({ timeout: 5000 });
      const said = await box.textContent();
      check(said.includes("Saved, with a warning:") && said.includes(stays("m", "MyISAM")), `warning shown: ${said}`);
      // The page's reload after the save keeps it; closing takes it away.
      await page.waitForTimeout(500);
      equal(await box.count(), 1, "warning after the reload");
      equal(await c.rows(1, "SELECT v FROM m"), [["edited"]], "node 1 holds the edit");
      await grid.getByTestId("grid-save-warnings-close").click();
      await box.waitFor({ state: "detached" });

      const keyless = await openGrid(page, c.one, "k");
      await editAndSave(keyless, "edited");
      const kept = keyless.getByTestId("grid-save-warnings");
      await kept.waitFor({ timeout: 5000 });
      check((await kept.textContent()).includes(stays("k", "MyISAM")), `keyless warning: ${await kept.textContent()}`);
      equal(await c.rows(1, "SELECT v FROM k"), [["edited"]], "node 1 holds the keyless edit");

      const innodb = await openGrid(page, c.one, "i");
      await editAndSave(innodb, "edited");
      await page.waitForTimeout(500);
      equal(await innodb.getByTestId("grid-save-warnings").count(), 0, "no warning for InnoDB");
      await c.reached(2, "SELECT v FROM i", [["edited"]], "node 2 holds the InnoDB edit");
      equal(await c.rows(2, "SELECT COUNT(*) FROM m"), [["0"]], "node 2 holds no row of the MyISAM table");
    } finally {
      await context.close();
      await c.drop();
      await c.server.close();
    }
  });

  test("a SQL editor result saved into a MyISAM table of a Galera node says its row stays on the node", async () => {
    const c = await cluster(["CREATE TABLE m (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=MyISAM", "INSERT INTO m VALUES (1, 'old')"]);
    const context = await browser.newContext();
    try {
      const { tab } = await openEditor(context, address, harness, c.one);
      await setText(tab, "SELECT id, v FROM m");
      await runAndWait(tab);
      await tab.getByTestId("sql-edit-banner").waitFor();
      await tab.locator('tr[data-row="0"]').locator("td").nth(2).dblclick();
      const input = tab.getByTestId("sql-cell-input");
      await input.fill("edited");
      await input.press("Enter");
      await tab.getByTestId("sql-save-edits").click();
      await tab.getByTestId("sql-save-edits").waitFor({ state: "detached" });
      const box = tab.getByTestId("grid-save-warnings");
      await box.waitFor({ timeout: 5000 });
      const said = await box.textContent();
      check(said.includes(stays("m", "MyISAM")), `warning shown: ${said}`);
      equal(await c.rows(1, "SELECT v FROM m"), [["edited"]], "node 1 holds the edit");
      equal(await c.rows(2, "SELECT COUNT(*) FROM m"), [["0"]], "node 2 holds no row of the MyISAM table");
    } finally {
      await context.close();
      await c.drop();
      await c.server.close();
    }
  });

  test("a table pasted into another database says how many rows were copied, and that a MyISAM table's rows stay on the node", async () => {
    const c = await cluster([
      "CREATE TABLE m (id INT PRIMARY KEY) ENGINE=MyISAM",
      "INSERT INTO m SELECT seq FROM seq_1_to_1234",
      "CREATE TABLE i (id INT PRIMARY KEY) ENGINE=InnoDB",
      "INSERT INTO i SELECT seq FROM seq_1_to_1234",
    ]);
    const target = `${c.db}_to`;
    await c.server.run(c.one, c.db, `CREATE DATABASE \`${target}\``);
    const context = await browser.newContext();
    try {
      const page = await openWorkspace(context, address, c.one.name);
      const tree = page.getByTestId("database-tree");
      const P = `conn::${c.one.id}`;
      await expandDb(page, c.one.id, c.db);
      const paste = async (table) => {
        await menuPick(page, nodeRow(page, `${P}::${c.db}::${table}`), "copyTables");
        await tree.locator(".tree-banner.clip").waitFor();
        await menuPick(page, nodeRow(page, `${P}::${target}`), "paste");
        await tree.getByTestId("tree-ok").waitFor({ timeout: 15000 });
        return tree.getByTestId("tree-ok").textContent();
      };
      equal(await paste("m"), "1,234 rows copied", "count of the MyISAM copy");
      const warned = await tree.getByTestId("tree-warnings").textContent();
      check(warned.includes(stays("m", "MyISAM")), `warning shown: ${warned}`);
      equal(await c.rows(1, `SELECT COUNT(*) FROM \`${target}\`.m`), [["1234"]], "node 1 holds the copy");

      equal(await paste("i"), "1,234 rows copied", "count of the InnoDB copy");
      equal(await tree.getByTestId("tree-warnings").count(), 0, "no warning for InnoDB");
      await c.reached(2, `SELECT COUNT(*) FROM \`${target}\`.i`, [["1234"]], "node 2 holds the InnoDB copy");
      equal(await c.rows(2, `SELECT COUNT(*) FROM \`${target}\`.m`), [["0"]], "node 2 holds none of the MyISAM copy");
    } finally {
      await context.close();
      await c.server.run(c.one, c.db, `DROP DATABASE IF EXISTS \`${target}\``);
      await c.drop();
      await c.server.close();
    }
  });
}
