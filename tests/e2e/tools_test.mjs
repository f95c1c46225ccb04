// Browser tests of the run-SQL-file dialog, the create-table dialog, the
// export dialog, the backup and restore tab and the XML/JSON import, against
// the real program and the servers of scripts/testenv. Registered by
// browser_test.mjs.
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { answerPickers, clickTool, openWorkspace, serverProfiles } from "./pages.mjs";
import { runAndWait, setText } from "./editor_test.mjs";

// Every "open SQL file" dialog has the same title, and the shell's own dialog
// test takes the first keyed answer of a title; so these tests answer that
// one dialog at the page's channel, with real files, and pass every other
// message to the program unchanged.
async function answerSqlPicks(context, answers) {
  await context.routeWebSocket(/\/ipc\?token=/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((m) => {
      const msg = JSON.parse(String(m));
      if (msg.cmd === "pick_sql_file" && answers.length > 0) {
        const file = answers.shift();
        ws.send(JSON.stringify({ id: msg.id, ok: { path: file, filename: path.basename(file) } }));
        return;
      }
      server.send(m);
    });
    server.onMessage((m) => ws.send(m));
  });
}

export function register({ test, check, equal, browser, address, work, harness }) {
  const servers = serverProfiles();
  if (!servers.mariadb || !servers.postgres) {
    if (process.env.CI === "true")
      test("tools tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST or QUORSQL_TEST_PG_HOST is not set");
      });
    else console.log("skip tools tests: source the env file of scripts/testenv to run them");
    return;
  }
  const maria = { ...servers.mariadb, id: "e2e-tools-mariadb", name: "Tools MariaDB" };
  const pg = { ...servers.postgres, id: "e2e-tools-pg", name: "Tools PostgreSQL" };
  const dir = path.join(work, "tools");
  mkdirSync(dir, { recursive: true });

  const setup = async (conn) => {
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
    const run = (sql, database = conn.database) =>
      h.evaluate(([conn, sql, database]) => QuorIpc.invoke("execute_query", { conn: { ...conn, database }, database, sql }), [conn, sql, database]);
    return { own, run };
  };
  const treeRow = (page, id) => page.locator(`[data-node-id="${id}"]`);
  const pickTree = async (page, nodeId, action) => {
    const menu = page.getByTestId("tree-menu");
    await treeRow(page, nodeId).waitFor({ timeout: 15000 });
    await treeRow(page, nodeId).click({ button: "right" });
    await menu.waitFor();
    await menu.locator(`[data-action="${action}"]`).dispatchEvent("mousedown");
    await menu.waitFor({ state: "detached" });
  };

  test("tools: a 2,500-statement script runs from the tree with its live list and cap line; a long one stops on Cancel (MariaDB)", async () => {
    const { own, run } = await setup(maria);
    await run("DROP TABLE IF EXISTS rs_rows");
    await own.close();
    const script = path.join(dir, "rows2500.sql");
    const lines = ["CREATE TABLE rs_rows (id INT PRIMARY KEY);"];
    for (let i = 1; i < 2500; i++) lines.push(`INSERT INTO rs_rows VALUES (${i});`);
    writeFileSync(script, lines.join("\n"));
    const slow = path.join(dir, "slow.sql");
    writeFileSync(slow, Array.from({ length: 3000 }, () => "DO SLEEP(0.02);").join("\n"));

    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(address).origin });
    await answerSqlPicks(context, [script, slow]);
    try {
      const page = await openWorkspace(context, address, maria.name);
      const D = `conn::${maria.id}::${maria.database}`;
      await pickTree(page, D, "executeSql");
      const dlg = page.getByTestId("runsql-dialog");
      await dlg.waitFor();
      check((await dlg.textContent()).includes("File: rows2500.sql"), "file named");
      // Without the added DROP statement the prepared script is the file's 2,500.
      await dlg.getByTestId("runsql-opt-dropIfExists").uncheck();
      await dlg.getByTestId("runsql-run").click();
      // The list fills while the run goes on.
      await dlg.getByTestId("runsql-entry").first().waitFor({ timeout: 30000 });
      await dlg.getByTestId("runsql-outcome").waitFor({ timeout: 120000 });
      // Counts in the language's digit grouping.
      equal(await dlg.getByTestId("runsql-outcome").locator("span").textContent(), "✓ Ran 2,500 / 2,500 statements successfully.", "outcome");
      equal(await dlg.getByTestId("runsql-counter").textContent(), "2,500 / 2,500 statements · 100%", "counter");
      equal(await dlg.getByTestId("runsql-status").textContent(), "✓ Done", "status");
      equal(await dlg.getByTestId("runsql-entry").count(), 2000, "listed entries");
      equal(await dlg.getByTestId("runsql-cap").textContent(), "Showing the first 2,000 statements — the rest ran but are not shown.", "cap line");
      await dlg.getByTestId("runsql-copy-log").click();
      const log = await page.evaluate(() => navigator.clipboard.readText());
      check(log.startsWith("-- [OK] CREATE TABLE rs_rows (id INT PRIMARY KEY)"), `log: ${log.slice(0, 80)}`);
      equal(log.split("\n\n").length, 2000, "log entries");
      await dlg.getByTestId("runsql-close").click();
      await dlg.waitFor({ state: "detached" });

      await pickTree(page, D, "executeSql");
      await dlg.getByTestId("runsql-run").click();
      await dlg.getByTestId("runsql-entry").nth(5).waitFor({ timeout: 30000 });
      await dlg.getByTestId("runsql-stop").click();
      await dlg.getByTestId("runsql-outcome").waitFor({ timeout: 30000 });
      equal(await dlg.getByTestId("runsql-outcome").locator("span").textContent(), "■ Run stopped.", "cancelled outcome");
      equal(await dlg.getByTestId("runsql-status").textContent(), "■ Stopped", "cancelled status");
      const [done, total] = (await dlg.getByTestId("runsql-counter").textContent()).split(" statements")[0].split(" / ").map((n) => Number(n.replace(/,/g, "")));
      check(total === 3000 && done < 3000, `stopped early: ${done} / ${total}`);
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
    const check2 = await setup(maria);
    const count = await check2.run("SELECT COUNT(*) FROM rs_rows");
    equal(count.rows, [["2499"]], "rows the script inserted");
    await check2.own.close();
  });

  test("tools: on PostgreSQL a script with a failing statement goes on with continue-on-error and lists the server's text", async () => {
    const { own, run } = await setup(pg);
    await run("DROP TABLE IF EXISTS rs_pg");
    await own.close();
    const script = path.join(dir, "pg.sql");
    writeFileSync(script, "CREATE TABLE rs_pg (id INT PRIMARY KEY);\nINSERT INTO rs_pg VALUES (1);\nINSERT INTO rs_pg VALUES (1);\nINSERT INTO rs_pg VALUES (2);\n");
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await answerSqlPicks(context, [script]);
    try {
      const page = await openWorkspace(context, address, pg.name);
      const D = `conn::${pg.id}::${pg.database}`;
      await pickTree(page, D, "executeSql");
      const dlg = page.getByTestId("runsql-dialog");
      await dlg.waitFor();
      equal(await dlg.getByTestId("runsql-opt-stripDefiner").count(), 0, "no DEFINER option on PostgreSQL");
      await dlg.getByTestId("runsql-opt-continueOnError").check();
      await dlg.getByTestId("runsql-run").click();
      await dlg.getByTestId("runsql-outcome").waitFor({ timeout: 30000 });
      equal(await dlg.getByTestId("runsql-outcome").locator("span").textContent(), "✓ Ran 4 / 5 statements successfully. (1 error(s) skipped)", "outcome");
      // The DROP TABLE IF EXISTS the option adds comes first.
      check((await dlg.getByTestId("runsql-entry").first().textContent()).includes("DROP TABLE IF EXISTS"), "added DROP listed");
      const failed = dlg.getByTestId("runsql-entry").nth(3);
      check((await failed.textContent()).includes("✗ ERR") && /duplicate key/.test(await failed.textContent()), `failed entry: ${await failed.textContent()}`);
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("tools: a table made in the create-table dialog opens its grid and the catalog shows its columns and key (MariaDB, PostgreSQL, SQLite)", async () => {
    const lite = { id: "e2e-tools-lite", name: "Tools SQLite", db_type: "sqlite", host: path.join(dir, "tools.db"), port: 0, username: "", database: "main" };
    // An empty file is an empty SQLite database; the profile opens, never creates, its file.
    writeFileSync(lite.host, "");
    for (const conn of [maria, pg, lite]) {
      const table = `ct_made_${conn.db_type}`;
      const { own, run } = await setup(conn);
      await run(`DROP TABLE IF EXISTS ${table}`);
      const context = await browser.newContext({ viewport: { width: 1500, height: 900 } });
      try {
        const page = await openWorkspace(context, address, conn.name);
        await pickTree(page, `conn::${conn.id}::${conn.database}`, "newTable");
        const dlg = page.getByTestId("ct-dialog");
        await dlg.waitFor();
        await dlg.getByTestId("ct-db").locator(`option[value="${conn.database}"]`).waitFor({ state: "attached" });
        equal(await dlg.getByTestId("ct-db").inputValue(), conn.database, "database chosen");
        // Nothing is sent without names.
        await dlg.getByTestId("ct-create").click();
        equal(await dlg.getByTestId("ct-error").textContent(), "Unesite ime tabele", "empty name");
        await dlg.getByTestId("ct-name").fill(table);
        const rows = dlg.getByTestId("ct-row");
        await rows.nth(1).getByTestId("ct-col-name").fill("title");
        await dlg.getByTestId("ct-add-col").click();
        await rows.nth(2).getByTestId("ct-col-name").fill("price");
        await rows.nth(2).getByTestId("ct-col-type").fill("decimal");
        await rows.nth(2).getByTestId("ct-col-length").fill("10");
        await rows.nth(2).getByTestId("ct-col-decimals").fill("2");
        await rows.nth(2).getByTestId("ct-col-null").uncheck();
        await dlg.getByTestId("ct-create").click();
        await dlg.locator('[data-testid="ct-success"], [data-testid="ct-error"]').first().waitFor({ timeout: 20000 });
        // The error's text is read only when there is one: reading an absent
        // element waits out the whole timeout.
        const createErrors = await dlg.getByTestId("ct-error").allTextContents();
        equal(createErrors, [], `${conn.db_type} create error`);
        check((await dlg.getByTestId("ct-sql").textContent()).includes("CREATE TABLE"), "executed SQL shown");
        // The new table's grid tab opened behind the dialog.
        await dlg.getByTestId("ct-close").click();
        await dlg.waitFor({ state: "detached" });
        equal(await page.locator(".tab.active").getAttribute("data-tab-id"), `table::${conn.id}::${conn.database}::${table}`, "the table's grid tab is active");
        await page.getByTestId("table-data").last().getByTestId("grid-toolbar").waitFor({ timeout: 15000 });

        if (conn.db_type === "sqlite") {
          const info = await run(`SELECT name, type, "notnull", pk FROM pragma_table_info('${table}') ORDER BY cid`);
          // The INTEGER key is the rowid, which is never NULL whatever its flag says.
          equal(info.rows.map((r) => [r[0], r[3]]), [["id", "1"], ["title", "0"], ["price", "0"]], "sqlite columns and key");
          equal([info.rows[0][1], info.rows[1][2], info.rows[2][2]], ["INTEGER", "0", "1"], "sqlite key type and NULL flags");
          check(/^DECIMAL\(10,\s*2\)$/i.test(info.rows[2][1]), `sqlite price type: ${info.rows[2][1]}`);
          equal(page.consoleErrors, [], "console errors");
          continue;
        }
        const cols = await run(
          conn.db_type === "postgres"
            ? `SELECT column_name, data_type, is_nullable, numeric_precision, numeric_scale FROM information_schema.columns WHERE table_schema = current_schema() AND table_name = '${table}' ORDER BY ordinal_position`
            : `SELECT column_name, data_type, is_nullable, numeric_precision, numeric_scale FROM information_schema.columns WHERE table_schema = '${conn.database}' AND table_name = '${table}' ORDER BY ordinal_position`,
        );
        const intType = conn.db_type === "postgres" ? "integer" : "int";
        const textType = conn.db_type === "postgres" ? "character varying" : "varchar";
        const decType = conn.db_type === "postgres" ? "numeric" : "decimal";
        equal(
          cols.rows.map((r) => [r[0], r[1], r[2]]),
          [
            ["id", intType, "NO"],
            ["title", textType, "YES"],
            ["price", decType, "NO"],
          ],
          `${conn.db_type} columns`,
        );
        equal(cols.rows[2].slice(3), ["10", "2"], `${conn.db_type} DECIMAL(10,2)`);
        const key = await run(
          conn.db_type === "postgres"
            ? `SELECT kcu.column_name FROM information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON kcu.constraint_name = tc.constraint_name AND kcu.table_schema = tc.table_schema WHERE tc.table_schema = current_schema() AND tc.table_name = '${table}' AND tc.constraint_type = 'PRIMARY KEY'`
            : `SELECT column_name FROM information_schema.key_column_usage WHERE table_schema = '${conn.database}' AND table_name = '${table}' AND constraint_name = 'PRIMARY'`,
        );
        equal(key.rows, [["id"]], `${conn.db_type} primary key`);
        equal(page.consoleErrors, [], "console errors");
      } finally {
        await context.close();
        await own.close();
      }
    }
  });

  test("tools: exports from the grid and from the editor write the bytes the options ask for", async () => {
    const { own, run } = await setup(maria);
    await run("DROP TABLE IF EXISTS ex_items");
    await run("CREATE TABLE ex_items (id INT PRIMARY KEY, name VARCHAR(20), note VARCHAR(20))");
    await run("INSERT INTO ex_items VALUES (1, 'a;b', NULL), (2, 'plain', 'x'), (3, 'q\"t', 'y')");
    await own.close();
    const context = await browser.newContext({ viewport: { width: 1500, height: 900 } });
    try {
      const page = await openWorkspace(context, address, maria.name);
      const D = `conn::${maria.id}::${maria.database}`;
      await treeRow(page, D).click();
      await pickTree(page, `${D}::ex_items`, "openData");
      const grid = page.getByTestId("table-data").last();
      await grid.getByTestId("grid-rownum").first().waitFor({ timeout: 15000 });
      await grid.getByTestId("grid-export").click();
      let dlg = page.getByTestId("export-dialog");
      await dlg.waitFor();
      // The proposed name: table, today's UTC date, extension.
      await page.waitForFunction(() => document.querySelector('[data-testid="ex-path"]')?.value.endsWith(".csv"));
      check(/\/ex_items_\d{4}-\d\d-\d\d\.csv$/.test(await dlg.getByTestId("ex-path").inputValue()), "proposed path");
      await dlg.getByTestId("ex-format-txt").click();
      check((await dlg.getByTestId("ex-path").inputValue()).endsWith(".txt"), "extension follows the format");
      await dlg.getByTestId("ex-format-csv").click();
      await dlg.getByTestId("ex-delim-;").click();
      await dlg.getByTestId("ex-rowdelim-lf").click();
      await dlg.getByTestId("ex-null").fill("NULL");
      const gridFile = path.join(dir, "grid.csv");
      await dlg.getByTestId("ex-path").fill(gridFile);
      await dlg.getByTestId("ex-export").click();
      await dlg.getByTestId("ex-status").waitFor({ timeout: 20000 });
      equal(await dlg.getByTestId("ex-status").textContent(), `✓ ${gridFile} — 3 rows written`, "grid status");
      equal(readFileSync(gridFile, "utf8"), 'id;name;note\n1;"a;b";NULL\n2;plain;x\n3;"q""t";y', "grid file bytes");
      // A failure shows the back-end's text.
      await dlg.getByTestId("ex-path").fill(path.join(dir, "missing-folder", "x.csv"));
      await dlg.getByTestId("ex-export").click();
      await dlg.locator('[data-testid="ex-status"].error').waitFor({ timeout: 20000 });
      check((await dlg.getByTestId("ex-status").textContent()).length > 3, "error text shown");
      await page.mouse.click(5, 5);
      await dlg.waitFor({ state: "detached" });

      await page.getByTestId("tb-new-query").click();
      const tab = page.getByTestId("sql-editor-tab").last();
      await tab.waitFor();
      await tab.getByTestId("sql-db-select").locator(`option[value="${maria.database}"]`).waitFor({ state: "attached" });
      await tab.getByTestId("sql-db-select").selectOption(maria.database);
      await setText(tab, "SELECT id, name FROM ex_items WHERE id < 3 ORDER BY id");
      await runAndWait(tab);
      await tab.getByTestId("sql-export").click();
      dlg = page.getByTestId("export-dialog");
      await dlg.waitFor();
      await page.waitForFunction(() => /query_\d{4}-\d\d-\d\d_\d{4}\.csv$/.test(document.querySelector('[data-testid="ex-path"]')?.value ?? ""));
      await dlg.getByTestId("ex-format-json").click();
      const queryFile = path.join(dir, "query.json");
      await dlg.getByTestId("ex-path").fill(queryFile);
      await dlg.getByTestId("ex-export").click();
      await dlg.getByTestId("ex-status").waitFor({ timeout: 20000 });
      equal(await dlg.getByTestId("ex-status").textContent(), `✓ ${queryFile} — 2 rows written`, "editor status");
      const written = JSON.parse(readFileSync(queryFile, "utf8"));
      equal(written.map((r) => [String(r.id), r.name]), [["1", "a;b"], ["2", "plain"]], "editor file rows");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("tools: a grid export over the HTTP tunnel says beside its rows when a table without a key was read in pages by place", async () => {
    const env = process.env;
    if (!env.QUORSQL_TEST_TUNNEL_URL || !env.QUORSQL_TEST_TUNNEL_KEY) throw new Error("QUORSQL_TEST_TUNNEL_URL / QUORSQL_TEST_TUNNEL_KEY are not set");
    const tunnel = { ...maria, id: "e2e-tools-tunnel", name: "Tools Tunnel", http_tunnel: { enabled: true, url: env.QUORSQL_TEST_TUNNEL_URL, key: env.QUORSQL_TEST_TUNNEL_KEY } };
    const { own, run } = await setup(maria);
    await run("DROP TABLE IF EXISTS ex_loose, ex_keyed");
    await run("CREATE TABLE ex_loose (n INT, t VARCHAR(10))");
    await run("CREATE TABLE ex_keyed (n INT PRIMARY KEY, t VARCHAR(10))");
    for (const table of ["ex_loose", "ex_keyed"]) await run(`INSERT INTO ${table} VALUES (1, 'a'), (2, 'b'), (3, 'c')`);
    const h = await harness(own);
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), tunnel);
    await own.close();
    const context = await browser.newContext({ viewport: { width: 1500, height: 900 } });
    try {
      const page = await openWorkspace(context, address, tunnel.name);
      const D = `conn::${tunnel.id}::${tunnel.database}`;
      await treeRow(page, D).click();
      for (const [table, warned] of [["ex_loose", true], ["ex_keyed", false]]) {
        await pickTree(page, `${D}::${table}`, "openData");
        const grid = page.getByTestId("table-data").last();
        await grid.getByTestId("grid-rownum").first().waitFor({ timeout: 15000 });
        await grid.getByTestId("grid-export").click();
        const dlg = page.getByTestId("export-dialog");
        await dlg.waitFor();
        await page.waitForFunction(() => document.querySelector('[data-testid="ex-path"]')?.value.endsWith(".csv"));
        await dlg.getByTestId("ex-rowdelim-lf").click();
        const file = path.join(dir, `${table}.csv`);
        await dlg.getByTestId("ex-path").fill(file);
        await dlg.getByTestId("ex-export").click();
        await dlg.getByTestId("ex-status").waitFor({ timeout: 20000 });
        equal(await dlg.getByTestId("ex-status").textContent(), `✓ ${file} — 3 rows written`, `${table} status`);
        equal(readFileSync(file, "utf8").split("\n").sort(), ["1,a", "2,b", "3,c", "n,t"], `${table} file rows`);
        if (warned) {
          const said = await dlg.getByTestId("ex-warning").allTextContents();
          equal(said.length, 1, `${table}: one warning`);
          check(said[0].startsWith(`${table}: `) && said[0].includes("no snapshot"), `${table} warning: ${said[0]}`);
          check((await dlg.getByTestId("ex-warnings").textContent()).startsWith("⚠ The file was written"), "the warning's head");
        } else {
          equal(await dlg.getByTestId("ex-warnings").count(), 0, `${table}: no warning`);
        }
        await page.mouse.click(5, 5);
        await dlg.waitFor({ state: "detached" });
      }
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("tools: a table's SQL export over the HTTP tunnel, from the export dialog and the tree's dump, says when a table without a key was read in pages by place", async () => {
    const env = process.env;
    if (!env.QUORSQL_TEST_TUNNEL_URL || !env.QUORSQL_TEST_TUNNEL_KEY) throw new Error("QUORSQL_TEST_TUNNEL_URL / QUORSQL_TEST_TUNNEL_KEY are not set");
    const tunnel = { ...maria, id: "e2e-tools-sql-tunnel", name: "Tools SQL Tunnel", http_tunnel: { enabled: true, url: env.QUORSQL_TEST_TUNNEL_URL, key: env.QUORSQL_TEST_TUNNEL_KEY } };
    const { own, run } = await setup(maria);
    await run("DROP TABLE IF EXISTS exs_loose, exs_keyed");
    await run("CREATE TABLE exs_loose (n INT, t VARCHAR(10))");
    await run("CREATE TABLE exs_keyed (n INT PRIMARY KEY, t VARCHAR(10))");
    for (const table of ["exs_loose", "exs_keyed"]) await run(`INSERT INTO ${table} VALUES (1, 'a'), (2, 'b'), (3, 'c')`);
    const h = await harness(own);
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), tunnel);
    await own.close();
    const context = await browser.newContext({ viewport: { width: 1500, height: 900 } });
    await answerPickers(context, { pick_save_sql_file: ({ defaultName }) => path.join(dir, `tree-${defaultName}`) });
    const rowsIn = (file) => (readFileSync(file, "utf8").match(/\((\d), '([a-c])'\)/g) ?? []).sort();
    const noted = (file, table) => readFileSync(file, "utf8").includes(`-- ${table}: this table has no key its pages could go on from`);
    try {
      const page = await openWorkspace(context, address, tunnel.name);
      const D = `conn::${tunnel.id}::${tunnel.database}`;
      await treeRow(page, D).click();
      for (const [table, warned] of [["exs_loose", true], ["exs_keyed", false]]) {
        // The export dialog of the table's tab, SQL with its rows.
        await pickTree(page, `${D}::${table}`, "openData");
        await page.getByTestId("table-data").last().getByTestId("grid-rownum").first().waitFor({ timeout: 15000 });
        await page.getByTestId("tb-export").click();
        const dlg = page.getByTestId("export-dialog");
        await dlg.waitFor();
        await page.waitForFunction(() => document.querySelector('[data-testid="ex-path"]')?.value !== "");
        await dlg.getByTestId("ex-format-sql").click();
        const file = path.join(dir, `${table}-dialog.sql`);
        await dlg.getByTestId("ex-path").fill(file);
        await dlg.getByTestId("ex-export").click();
        await dlg.getByTestId("ex-status").waitFor({ timeout: 20000 });
        equal(await dlg.getByTestId("ex-status").textContent(), `✓ ${file}`, `${table} status`);
        equal(rowsIn(file), ["(1, 'a')", "(2, 'b')", "(3, 'c')"], `${table} rows in the dialog's file`);
        equal(noted(file, table), warned, `${table}: the dialog's file says it was read by place`);
        if (warned) {
          const said = await dlg.getByTestId("ex-warning").allTextContents();
          equal(said.length, 1, `${table}: one warning`);
          check(said[0].startsWith(`${table}: `) && said[0].includes("no snapshot"), `${table} warning: ${said[0]}`);
        } else {
          equal(await dlg.getByTestId("ex-warnings").count(), 0, `${table}: no warning in the dialog`);
        }
        await page.mouse.click(5, 5);
        await dlg.waitFor({ state: "detached" });
        // The tree's dump of the table, structure and data.
        await pickTree(page, `${D}::${table}`, "dump:data");
        await page.getByTestId("tree-ok").waitFor({ timeout: 20000 });
        const dumped = path.join(dir, `tree-${table}_dump_${new Date().toISOString().slice(0, 10)}.sql`);
        equal(rowsIn(dumped), ["(1, 'a')", "(2, 'b')", "(3, 'c')"], `${table} rows in the tree's file`);
        equal(noted(dumped, table), warned, `${table}: the tree's file says it was read by place`);
        const banner = page.getByTestId("tree-warnings");
        if (warned) {
          const text = await banner.textContent();
          check(text.startsWith("⚠ The file was written") && text.includes(`⚠ ${table}: `) && text.includes("no snapshot"), `${table} tree warning: ${text}`);
        } else {
          equal(await banner.count(), 0, `${table}: no warning in the tree`);
        }
      }
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("tools: a backup and its restore round-trip with equal checksums (MariaDB, PostgreSQL)", async () => {
    for (const conn of [maria, pg]) {
      const src = `e2e_br_src_${conn.db_type}`;
      const dst = `e2e_br_dst_${conn.db_type}`;
      const { own, run } = await setup(conn);
      for (const db of [src, dst]) {
        await run(conn.db_type === "postgres" ? `DROP DATABASE IF EXISTS ${db}` : `DROP DATABASE IF EXISTS ${db}`);
        await run(`CREATE DATABASE ${db}`);
      }
      await run("CREATE TABLE br_items (id INT PRIMARY KEY, name VARCHAR(40), price DECIMAL(10,2), made DATE)", src);
      const values = Array.from({ length: 200 }, (_, i) => `(${i + 1}, 'item ''${i}'' \\\\ ü', ${i}.25, '2024-01-${String((i % 28) + 1).padStart(2, "0")}')`);
      await run(`INSERT INTO br_items VALUES ${conn.db_type === "postgres" ? values.map((v) => v.replace("\\\\", "\\")).join(",") : values.join(",")}`, src);
      // PostgreSQL: a second schema with a table, which a dump of public alone leaves out.
      if (conn.db_type === "postgres") await run("CREATE SCHEMA br_side; CREATE TABLE br_side.kept (id INT)", src);
      const sum = async (db) => {
        const r = await run(
          conn.db_type === "postgres"
            ? "SELECT md5(string_agg(id || '|' || name || '|' || price || '|' || made, ',' ORDER BY id)) FROM br_items"
            : "SELECT MD5(GROUP_CONCAT(CONCAT_WS('|', id, name, price, made) ORDER BY id SEPARATOR ',')) FROM br_items",
          db,
        );
        return r.rows[0][0];
      };
      const before = await sum(src);
      const file = path.join(dir, `backup_${conn.db_type}.sql`);
      const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      await answerSqlPicks(context, [file]);
      try {
        const page = await openWorkspace(context, address, conn.name);
        const C = `conn::${conn.id}`;
        await treeRow(page, `${C}::${src}`).waitFor({ timeout: 15000 });
        await pickTree(page, `${C}::${src}`, "backup");
        let tab = page.getByTestId("backup-restore");
        await tab.waitFor();
        await page.waitForFunction(() => /_backup_\d{4}-\d\d-\d\d\.sql$/.test(document.querySelector('[data-testid="br-path"]')?.value ?? ""));
        await tab.getByTestId("br-path").fill(file);
        equal(await tab.getByTestId("br-schema").count(), conn.db_type === "postgres" ? 1 : 0, "schema field");
        let refused = null;
        if (conn.db_type === "postgres") {
          // Refused, naming the other schema and the field that names the one to dump; then public alone.
          await tab.getByTestId("br-run-backup").click();
          await tab.getByTestId("br-message").waitFor({ timeout: 60000 });
          refused = await tab.getByTestId("br-message").locator("span").textContent();
          check(refused.startsWith("✗ ") && refused.includes('schema "br_side" (1 table)') && refused.includes("the Schema field"), `refusal: ${refused}`);
          await tab.getByTestId("br-schema").fill("public");
        }
        await tab.getByTestId("br-run-backup").click();
        await tab.getByTestId("br-message").waitFor({ timeout: 60000 });
        if (refused) await page.waitForFunction((old) => document.querySelector('[data-testid="br-message"] span')?.textContent !== old, refused, { timeout: 60000 });
        const msg = await tab.getByTestId("br-message").locator("span").textContent();
        check(msg.startsWith("✓ ") && msg.endsWith(file), `backup message: ${msg}`);
        equal(await tab.getByTestId("br-percent").textContent(), "100%", "backup progress");

        await treeRow(page, `${C}::${dst}`).waitFor({ timeout: 15000 });
        await pickTree(page, `${C}::${dst}`, "backup");
        tab = page.getByTestId("backup-restore");
        await tab.getByTestId("br-mode-restore").click();
        equal(await tab.getByTestId("br-opt-stripDefiner").count(), conn.db_type === "postgres" ? 0 : 1, "strip-definer box");
        await tab.getByTestId("br-pick-file").click();
        // The picker answers through the back end: the name shows when that answer arrives.
        const chosen = tab.getByTestId("br-file-name");
        for (let i = 0; i < 100 && (await chosen.textContent()) !== path.basename(file); i++) await page.waitForTimeout(100);
        equal(await chosen.textContent(), path.basename(file), "chosen file");
        await tab.getByTestId("br-run-restore").click();
        const confirm = page.getByTestId("queued-dialog");
        await confirm.waitFor();
        check((await confirm.textContent()).includes(dst), "confirmation names the database");
        await confirm.getByTestId("dialog-ok").click();
        await tab.getByTestId("br-message").waitFor({ timeout: 60000 });
        const restored = await tab.getByTestId("br-message").locator("span").textContent();
        check(restored.startsWith("✓ "), `restore message: ${restored}`);
        equal(await tab.getByTestId("br-errors").count(), 0, "no failed statements");
        equal(page.consoleErrors, [], "console errors");
      } finally {
        await context.close();
      }
      equal(await sum(dst), before, `${conn.db_type} checksum after the round trip`);
      check(createHash("sha256").update(readFileSync(file)).digest("hex").length === 64, "dump written");
      await own.close();
    }
  });

  test("tools: an XML file and a JSON file become tables with the expected row counts (MariaDB)", async () => {
    // The dialog's picker answers these two, in order, by its title (see tests/e2e/run).
    writeFileSync(
      path.join(dir, "catalog.xml"),
      '<?xml version="1.0"?>\n<catalog><book id="1"><title>A</title><author><name>X</name></author><author><name>Y</name></author></book>' +
        '<book id="2"><title>B</title><author><name>Z</name></author></book><book id="3"><title>C</title></book></catalog>\n',
    );
    writeFileSync(
      path.join(dir, "Shop-Orders 2024.json"),
      JSON.stringify([
        { id: 1, customer: "a", items: [{ sku: "x", qty: 1 }, { sku: "y", qty: 2 }] },
        { id: 2, customer: "b", items: [{ sku: "z", qty: 3 }] },
      ]),
    );
    const { own, run } = await setup(maria);
    for (const db of ["catalog", "shop_orders_2024"]) await run(`DROP DATABASE IF EXISTS ${db}`);
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, maria.name);
      for (const [db, counts, summary] of [
        ["catalog", { book: 3, author: 3 }, /^Root element <catalog> · \d+ XML elements · \d+ tables$/],
        ["shop_orders_2024", { items: 3 }, /^Root node .* · \d+ JSON nodes · \d+ tables$/],
      ]) {
        await page.getByTestId("menu-bar").getByText("Tools", { exact: true }).dispatchEvent("mousedown");
        await page.getByRole("menuitem", { name: /Recreate DB from XML/ }).dispatchEvent("mousedown");
        const dlg = page.getByTestId("xml2db-dialog");
        await dlg.waitFor();
        await dlg.getByTestId("xml2db-conn").selectOption(maria.id);
        // Each profile is listed with its engine.
        const connLabel = await dlg.locator(`[data-testid="xml2db-conn"] option[value="${maria.id}"]`).textContent();
        equal(connLabel, `${maria.name} (${maria.db_type})`, "target connection label");
        equal(await dlg.getByTestId("xml2db-analyze").locator("svg.icon").count(), 1, "analyse button icon");
        await dlg.getByTestId("xml2db-pick").click();
        await page.waitForFunction((db) => document.querySelector('[data-testid="xml2db-db"]')?.value === db, db);
        await dlg.getByTestId("xml2db-analyze").click();
        await dlg.getByTestId("xml2db-summary").waitFor({ timeout: 20000 });
        check(summary.test(await dlg.getByTestId("xml2db-summary").textContent()), `summary: ${await dlg.getByTestId("xml2db-summary").textContent()}`);
        const tables = (await dlg.getByTestId("xml2db-table").locator("summary b").allTextContents());
        await dlg.getByTestId("xml2db-create").click();
        await dlg.getByTestId("xml2db-finish").waitFor({ timeout: 60000 });
        equal(await dlg.getByTestId("xml2db-error").count(), 0, "import error");
        await dlg.getByTestId("xml2db-success").waitFor();
        const got = {};
        for (const t of tables) got[t] = Number((await run(`SELECT COUNT(*) FROM \`${t}\``, db)).rows[0][0]);
        for (const [suffix, n] of Object.entries(counts)) {
          const name = tables.find((t) => t === suffix || t.endsWith(suffix));
          check(name !== undefined, `a table for ${suffix} among ${tables.join(", ")}`);
          equal(got[name], n, `rows of ${name}`);
        }
        await dlg.getByTestId("xml2db-finish").click();
        await dlg.waitFor({ state: "detached" });
      }
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
      await own.close();
    }
  });
}
