// Browser tests of the dialogs the tree's menus open on tables and databases:
// maintenance, the sample dump, database properties and the rename, against
// the real program and the servers of scripts/testenv. Registered by
// browser_test.mjs.
import { readFileSync } from "node:fs";
import { openWorkspace, serverProfiles } from "./pages.mjs";
import { expandDb, menuPick, nodeRow, serverOf } from "./treemenu_test.mjs";

export function register({ test, check, equal, browser, address, harness }) {
  const { mariadb: my, postgres: pg } = serverProfiles();
  if (!my || !pg) {
    if (process.env.CI === "true")
      test("tree tool dialogs find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST or QUORSQL_TEST_PG_HOST is not set");
      });
    else console.log("skip tree tool dialog tests: source the env file of scripts/testenv to run them");
    return;
  }

  test("tree tools: maintenance on MariaDB and PostgreSQL lists a verdict per table", async () => {
    const myConn = { ...my, id: "e2e-maint-my", name: "Maint MariaDB", database: "quor_e2e_maint" };
    const pgConn = { ...pg, id: "e2e-maint-pg", name: "Maint PostgreSQL", database: "quor_e2e_maint" };
    const srv = await serverOf(browser, harness);
    await srv.save(myConn);
    await srv.save(pgConn);
    await srv.run(myConn, my.database, "DROP DATABASE IF EXISTS quor_e2e_maint");
    await srv.run(myConn, my.database, "CREATE DATABASE quor_e2e_maint");
    for (const t of ["alpha", "beta", "gamma"]) await srv.run(myConn, "quor_e2e_maint", `CREATE TABLE ${t} (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB`);
    await srv.run(pgConn, pg.database, "DROP DATABASE IF EXISTS quor_e2e_maint WITH (FORCE)");
    await srv.run(pgConn, pg.database, "CREATE DATABASE quor_e2e_maint");
    for (const t of ["alpha", "beta"]) await srv.run(pgConn, "quor_e2e_maint", `CREATE TABLE ${t} (id int PRIMARY KEY)`);
    await srv.close();

    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, myConn.name);
      const D = `conn::${myConn.id}::quor_e2e_maint`;
      await expandDb(page, myConn.id, "quor_e2e_maint");
      // CHECK on the whole group: no lock warning, the three names listed.
      await menuPick(page, nodeRow(page, `${D}::tables`), "maintenance:check");
      const dlg = page.getByTestId("maintenance-dialog");
      await dlg.waitFor();
      check((await dlg.textContent()).includes("CHECK TABLE"), "statement in the title");
      equal(await dlg.getByTestId("maint-lock-warn").count(), 0, "lock warning for CHECK");
      equal((await dlg.getByTestId("maint-tables").textContent()).split("\n"), ["alpha", "beta", "gamma"], "tables listed");
      await dlg.getByTestId("maint-run").click();
      await dlg.getByTestId("maint-close").and(page.locator(":enabled")).waitFor({ timeout: 20000 });
      const rows = await dlg.getByTestId("maint-row").evaluateAll((rs) => rs.map((r) => [r.getAttribute("data-table"), r.getAttribute("data-status")]));
      for (const t of ["alpha", "beta", "gamma"]) check(rows.some(([name, st]) => name.endsWith(t) && st === "ok"), `CHECK verdict of ${t}: ${JSON.stringify(rows)}`);
      check((await dlg.getByTestId("maint-progress").textContent()).includes("3 / 3"), "progress counted every table");
      await dlg.getByTestId("maint-close").click();
      await dlg.waitFor({ state: "detached" });

      // OPTIMIZE on one table warns of the lock and lists no table box.
      await menuPick(page, nodeRow(page, `${D}::beta`), "maintenance:optimize");
      await dlg.waitFor();
      await dlg.getByTestId("maint-lock-warn").waitFor();
      equal(await dlg.getByTestId("maint-tables").count(), 0, "no table list for one table");
      await dlg.getByTestId("maint-run").click();
      await dlg.getByTestId("maint-row").first().waitFor({ timeout: 20000 });
      const opt = await dlg.getByTestId("maint-row").evaluateAll((rs) => rs.map((r) => r.textContent));
      check(opt.length >= 1 && opt.every((t) => t.includes("beta")), `OPTIMIZE rows: ${JSON.stringify(opt)}`);
      await page.keyboard.press("Escape");
      await dlg.waitFor({ state: "detached" });

      // PostgreSQL: CHECK has no equivalent, ANALYZE runs.
      await page.getByTestId("tree-search").fill("");
      await expandDb(page, pgConn.id, "quor_e2e_maint");
      const P = `conn::${pgConn.id}::quor_e2e_maint`;
      await menuPick(page, nodeRow(page, P), "maintenance:check");
      await dlg.waitFor();
      await dlg.getByTestId("maint-run").click();
      await dlg.getByTestId("maint-row").first().waitFor({ timeout: 20000 });
      const pgRows = await dlg.getByTestId("maint-row").allTextContents();
      check(pgRows.length === 2 && pgRows.every((t) => t.includes("PostgreSQL has no core equivalent of CHECK TABLE.")), `PG CHECK rows: ${JSON.stringify(pgRows)}`);
      await dlg.getByTestId("maint-close").click();
      await menuPick(page, nodeRow(page, P), "maintenance:analyze");
      await dlg.waitFor();
      await dlg.getByTestId("maint-run").click();
      await dlg.getByTestId("maint-row").first().waitFor({ timeout: 20000 });
      const an = await dlg.getByTestId("maint-row").evaluateAll((rs) => rs.map((r) => [r.getAttribute("data-table"), r.getAttribute("data-status")]));
      equal(an.map(([, s]) => s), ["ok", "ok"], `PG ANALYZE verdicts ${JSON.stringify(an)}`);
      await dlg.getByTestId("maint-close").click();
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("tree tools: a sample dump of a foreign-key chain restores with key checks on", async () => {
    const conn = { ...my, id: "e2e-sample-my", name: "Sample MariaDB", database: "quor_e2e_sample" };
    const srv = await serverOf(browser, harness);
    await srv.save(conn);
    await srv.run(conn, my.database, "DROP DATABASE IF EXISTS quor_e2e_sample");
    await srv.run(conn, my.database, "DROP DATABASE IF EXISTS quor_e2e_sample_back");
    await srv.run(conn, my.database, "CREATE DATABASE quor_e2e_sample");
    await srv.run(conn, my.database, "CREATE DATABASE quor_e2e_sample_back");
    const S = "quor_e2e_sample";
    await srv.run(conn, S, "CREATE TABLE customers (id INT PRIMARY KEY, name VARCHAR(40))");
    await srv.run(conn, S, "CREATE TABLE orders (id INT PRIMARY KEY, customer_id INT NOT NULL, FOREIGN KEY (customer_id) REFERENCES customers(id))");
    await srv.run(conn, S, "CREATE TABLE order_lines (id INT PRIMARY KEY, order_id INT NOT NULL, qty INT, FOREIGN KEY (order_id) REFERENCES orders(id))");
    await srv.run(conn, S, "INSERT INTO customers VALUES (1,'ana'),(2,'bo'),(3,'cy'),(4,'di'),(5,'ed')");
    await srv.run(conn, S, "INSERT INTO orders VALUES " + Array.from({ length: 10 }, (_, i) => `(${i + 1},${(i % 5) + 1})`).join(","));
    await srv.run(conn, S, "INSERT INTO order_lines VALUES " + Array.from({ length: 20 }, (_, i) => `(${i + 1},${(i % 10) + 1},${i})`).join(","));
    await srv.close();

    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      const D = `conn::${conn.id}::${S}`;
      await expandDb(page, conn.id, S);
      await menuPick(page, nodeRow(page, `${D}::order_lines`), "dump:sample");
      const dlg = page.getByTestId("sample-dump-dialog");
      await dlg.waitFor();
      const added = dlg.getByTestId("sd-added");
      await added.waitFor({ timeout: 10000 });
      const addedText = await added.textContent();
      check(addedText.includes("orders") && addedText.includes("customers") && addedText.includes("via: order_lines"), `pulled-in tables: ${addedText}`);
      // Unticking the parents re-plans without them; ticking brings them back.
      await dlg.getByTestId("sd-parents").uncheck();
      await dlg.getByTestId("sd-selected").waitFor();
      // The last plan stays on screen until the new one comes.
      await added.waitFor({ state: "detached", timeout: 10000 }).catch(() => {});
      equal(await added.count(), 0, "added list without parents");
      await dlg.getByTestId("sd-parents").check();
      await added.waitFor({ timeout: 10000 });
      for (const bad of ["0", ""]) {
        await dlg.getByTestId("sd-rows").fill(bad);
        check(await dlg.getByTestId("sd-export").isDisabled(), `export enabled for ${JSON.stringify(bad)}`);
      }
      await dlg.getByTestId("sd-rows").fill("3");
      await dlg.getByTestId("sd-export").click();
      await dlg.getByTestId("sd-done").waitFor({ timeout: 20000 });
      const file = (await dlg.getByTestId("sd-path").textContent()).trim();
      const rows = await dlg.getByTestId("sd-row").evaluateAll((rs) => rs.map((r) => [r.getAttribute("data-table"), r.querySelectorAll("td")[1].textContent]));
      const byName = Object.fromEntries(rows);
      equal(byName.order_lines, "3", `sample rows: ${JSON.stringify(rows)}`);
      check(Number(byName.orders) >= 1 && Number(byName.customers) >= 1, `parent rows: ${JSON.stringify(rows)}`);
      await dlg.getByTestId("sd-close").click();

      // The file restores into an empty database with key checks left on.
      const sql = readFileSync(file, "utf8").replace(/SET FOREIGN_KEY_CHECKS\s*=\s*0\s*;/gi, "");
      check(!/USE\s+`?quor_e2e_sample`?\s*;/i.test(sql), "the sample names no database of its own");
      const back = await serverOf(browser, harness);
      const restored = await back.invoke("restore_database", { conn, database: "quor_e2e_sample_back", sql, disableFkChecks: false });
      equal(restored.success, restored.total, "every statement of the restore ran");
      const lines = await back.rows(conn, "quor_e2e_sample_back", "SELECT id FROM order_lines ORDER BY id");
      equal(lines.map((r) => r[0]), ["18", "19", "20"], "the last three lines");
      const orphans = await back.rows(
        conn,
        "quor_e2e_sample_back",
        "SELECT COUNT(*) FROM order_lines l LEFT JOIN orders o ON o.id = l.order_id LEFT JOIN customers c ON c.id = o.customer_id WHERE c.id IS NULL",
      );
      equal(orphans[0][0], "0", "every line reaches its customer");
      await back.close();
      const asked = readFileSync(`${process.env.QUORSQL_E2E_WORK}/dialogs.asked`, "utf8").trim().split("\n").map(JSON.parse);
      const today = new Date().toISOString().slice(0, 10);
      check(asked.some((a) => a.default_name === `order_lines_sample_last3_${today}.sql`), "proposed file name");
    } finally {
      await context.close();
    }
  });

  test("tree tools: a character-set change converts table by table and stops on Stop", async () => {
    const conn = { ...my, id: "e2e-charset-my", name: "Charset MariaDB", database: "quor_e2e_cs" };
    const srv = await serverOf(browser, harness);
    await srv.save(conn);
    await srv.run(conn, my.database, "DROP DATABASE IF EXISTS quor_e2e_cs");
    await srv.run(conn, my.database, "CREATE DATABASE quor_e2e_cs CHARACTER SET latin1 COLLATE latin1_swedish_ci");
    for (const t of ["c1", "c2", "c3", "c4", "c5"]) await srv.run(conn, "quor_e2e_cs", `CREATE TABLE ${t} (id INT PRIMARY KEY, txt VARCHAR(200)) ENGINE=InnoDB`);
    // The second table is large enough that Stop arrives while it converts.
    await srv.run(conn, "quor_e2e_cs", "INSERT INTO c2 SELECT seq, REPEAT('x', 150) FROM seq_1_to_400000");
    await srv.close();

    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      await expandDb(page, conn.id, "quor_e2e_cs");
      await menuPick(page, nodeRow(page, `conn::${conn.id}::quor_e2e_cs`), "dbProperties");
      const dlg = page.getByTestId("db-properties-dialog");
      await dlg.getByTestId("dbprop-charset").waitFor({ timeout: 10000 });
      equal(await dlg.getByTestId("dbprop-charset").inputValue(), "latin1", "charset shown");
      equal(await dlg.getByTestId("dbprop-collation").inputValue(), "latin1_swedish_ci", "collation shown");
      await dlg.getByTestId("dbprop-change").click();
      // Same set and collation: nothing to convert, Apply disabled.
      check((await dlg.getByTestId("dbprop-summary").textContent()).includes("All tables and fields already use the selected collation."), "nothing-to-do summary");
      check(await dlg.getByTestId("dbprop-apply").isDisabled(), "apply enabled with nothing to change");
      await dlg.locator("[data-testid=dbprop-charset-select] option[value=utf8mb4]").waitFor({ state: "attached", timeout: 10000 });
      await dlg.getByTestId("dbprop-charset-select").selectOption("utf8mb4");
      await dlg.getByTestId("dbprop-collation-select").selectOption("utf8mb4_unicode_ci");
      check((await dlg.getByTestId("dbprop-summary").textContent()).startsWith("5 tables, 5 text fields · to convert: 5 tables"), "summary");
      await dlg.getByTestId("dbprop-apply").click();
      await page.getByTestId("dialog-ok").click();
      await page.waitForFunction(() => (document.querySelector("[data-testid=dbprop-count]")?.textContent ?? "").includes("· c2"), null, { timeout: 20000 });
      await dlg.getByTestId("dbprop-stop").click();
      await dlg.getByTestId("dbprop-ok").waitFor({ timeout: 60000 });
      const line = await dlg.getByTestId("dbprop-progress").textContent();
      check(line.includes("Stopped") && line.includes("Succeeded: 3") && line.includes("2 / 6"), `progress line: ${line}`);

      const srv2 = await serverOf(browser, harness);
      const cols = await srv2.rows(conn, "quor_e2e_cs", "SELECT TABLE_NAME, TABLE_COLLATION FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'quor_e2e_cs' ORDER BY TABLE_NAME");
      equal(
        cols,
        [
          ["c1", "utf8mb4_unicode_ci"],
          ["c2", "utf8mb4_unicode_ci"],
          ["c3", "latin1_swedish_ci"],
          ["c4", "latin1_swedish_ci"],
          ["c5", "latin1_swedish_ci"],
        ],
        "tables converted before the stop",
      );
      const db = await srv2.rows(conn, "quor_e2e_cs", "SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = 'quor_e2e_cs'");
      equal(db, [["utf8mb4", "utf8mb4_unicode_ci"]], "database default");
      await srv2.run(conn, my.database, "DROP DATABASE quor_e2e_cs");
      await srv2.close();
      // The reloaded properties show the new default.
      await page.waitForFunction(() => document.querySelector("[data-testid=dbprop-charset]")?.value === "utf8mb4", null, { timeout: 10000 });
    } finally {
      await context.close();
    }
  });

  test("tree tools: a MariaDB database is renamed in steps; tree, tabs and the saved profile follow", async () => {
    const conn = { ...my, id: "e2e-rename-my", name: "Rename MariaDB", database: "quor_e2e_ren" };
    const srv = await serverOf(browser, harness);
    await srv.save(conn);
    for (const d of ["quor_e2e_ren", "quor_e2e_ren2"]) await srv.run(conn, my.database, `DROP DATABASE IF EXISTS ${d}`);
    await srv.run(conn, my.database, "CREATE DATABASE quor_e2e_ren");
    await srv.run(conn, "quor_e2e_ren", "CREATE TABLE items (id INT PRIMARY KEY, n INT)");
    await srv.run(conn, "quor_e2e_ren", "INSERT INTO items VALUES (1, 10), (2, 20)");
    await srv.run(conn, "quor_e2e_ren", "CREATE VIEW items_v AS SELECT id FROM items");
    await srv.run(conn, "quor_e2e_ren", "CREATE TRIGGER items_bi BEFORE INSERT ON items FOR EACH ROW SET NEW.n = NEW.n + 1");
    await srv.close();

    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      const old = `conn::${conn.id}::quor_e2e_ren`;
      await expandDb(page, conn.id, "quor_e2e_ren");
      await nodeRow(page, `${old}::items`).click();
      const tab = page.locator(`[data-testid=tab][data-tab-id="table::${conn.id}::quor_e2e_ren::items"]`);
      await tab.waitFor({ timeout: 10000 });

      await menuPick(page, nodeRow(page, old), "renameDb");
      const dlg = page.getByTestId("rename-db-dialog");
      await dlg.getByTestId("rdb-plan").waitFor({ timeout: 10000 });
      const plan = await dlg.getByTestId("rdb-plan").textContent();
      check(plan.includes("Tables: 1") && plan.includes("views: 1") && plan.includes("triggers: 1"), `plan: ${plan}`);
      await dlg.getByTestId("rdb-name").fill(" quor_e2e_ren ");
      await dlg.getByTestId("rdb-invalid").waitFor();
      await dlg.getByTestId("rdb-name").fill("quor_e2e_ren2");
      check(await dlg.getByTestId("rdb-rename").isDisabled(), "rename enabled without the acknowledgement");
      await dlg.getByTestId("rdb-ack").check();
      await dlg.getByTestId("rdb-rename").click();
      await page.getByTestId("dialog-ok").click();
      await dlg.getByTestId("rdb-outcome").waitFor({ timeout: 60000 });
      equal(await dlg.getByTestId("rdb-outcome").getAttribute("data-outcome"), "done", `outcome ${await dlg.getByTestId("rdb-outcome").textContent()}`);
      check((await dlg.getByTestId("rdb-outcome").textContent()).includes('renamed to "quor_e2e_ren2"'), "outcome text");
      const steps = await dlg.getByTestId("rdb-step").evaluateAll((rs) => rs.map((r) => r.getAttribute("data-status")));
      check(steps.length >= 3 && !steps.includes("error"), `steps: ${JSON.stringify(steps)}`);
      check((await dlg.getByTestId("rdb-details").textContent()).includes("The connection's default database was updated."), "connection update reported");
      await dlg.getByTestId("rdb-close").click();

      // The tree shows the new name only; the open tab now works on it.
      await nodeRow(page, `conn::${conn.id}::quor_e2e_ren2`).waitFor({ timeout: 10000 });
      equal(await nodeRow(page, old).count(), 0, "old database node");
      check((await tab.getAttribute("title")).includes("quor_e2e_ren2"), `tab tooltip: ${await tab.getAttribute("title")}`);

      const srv2 = await serverOf(browser, harness);
      const saved = (await srv2.invoke("load_connections")).find((c) => c.id === conn.id);
      equal(saved.database, "quor_e2e_ren2", "saved profile's database");
      const dbs = await srv2.invoke("list_databases", { conn: saved });
      check(dbs.includes("quor_e2e_ren2") && !dbs.includes("quor_e2e_ren"), `databases: ${dbs}`);
      const items = await srv2.rows(saved, "quor_e2e_ren2", "SELECT COUNT(*) FROM items_v");
      equal(items[0][0], "2", "rows reach the renamed view");
      await srv2.run(saved, my.database, "DROP DATABASE quor_e2e_ren2");
      await srv2.close();
    } finally {
      await context.close();
    }
  });
}
