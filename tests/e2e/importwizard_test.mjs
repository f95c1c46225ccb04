// Browser tests of the import wizard against the real program: a CSV file
// and an XLSX workbook imported into a new and into an existing table on the
// MariaDB and PostgreSQL servers of scripts/testenv, checked on the server.
// Registered by browser_test.mjs.
import fs from "node:fs";
import path from "node:path";
import { openWorkspace, serverProfiles } from "./pages.mjs";

// Semicolons, a quoted delimiter, decimal commas and day-first dates with a
// two-digit year; the third row is empty apart from its key.
const CSV = 'id;name;amount;day\r\n1;Ana;1,5;5.3.25\r\n2;"Bo;b";-2,25;31.12.2025\r\n3;;;\r\n';

export function register({ test, check, equal, browser, address, work, harness }) {
  const servers = serverProfiles();
  if (!servers.mariadb || !servers.postgres) {
    if (process.env.CI === "true")
      test("import wizard tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST or QUORSQL_TEST_PG_HOST is not set");
      });
    else console.log("skip import wizard tests: source the env file of scripts/testenv to run them");
    return;
  }
  const dir = path.join(work, "import-wizard");
  fs.mkdirSync(dir, { recursive: true });

  for (const engine of ["mariadb", "postgres"]) {
    const conn = { ...servers[engine], id: `e2e-imp-${engine}`, name: `Import ${engine}` };
    const pg = engine === "postgres";

    test(`import wizard: a CSV and an XLSX file into a new and an existing ${engine} table`, async () => {
      const own = await browser.newContext({ bypassCSP: true });
      const h = await harness(own);
      const run = (sql) => h.evaluate(([conn, sql]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql }), [conn, sql]);
      await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
      for (const t of ["imp_csv_new", "imp_xlsx_new", "imp_target"]) await run(`DROP TABLE IF EXISTS ${t}`);
      await run("CREATE TABLE imp_target (id INT PRIMARY KEY, name VARCHAR(50), amount DECIMAL(10,2))");
      await run("INSERT INTO imp_target VALUES (1, 'kept', 9.99)");
      const csvPath = path.join(dir, `sales 2025 ${engine}.csv`);
      fs.writeFileSync(csvPath, CSV);
      // The workbook comes from our own exporter: numbers as numbers, text as text.
      const xlsxPath = path.join(dir, `book_${engine}.xlsx`);
      await h.evaluate(
        ([path]) =>
          QuorIpc.invoke("export_rows", {
            columns: ["id", "name", "amount"],
            columnTypes: ["INT", "VARCHAR", "DECIMAL"],
            rows: [["1", "dup", "1.25"], ["2", "Čevap 'x'", "-3.5"], ["3", null, "0.75"]],
            path,
            options: { format: "xlsx" },
          }),
        [xlsxPath],
      );
      const sel = (sql) => run(sql).then((r) => r.rows.map((row) => row.map((c) => (c === null ? null : String(c)))));

      const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      try {
        const page = await openWorkspace(context, address, conn.name);
        const dbRow = page.getByTestId("database-tree").getByTestId("tree-row").filter({ hasText: conn.database }).first();
        await dbRow.waitFor({ timeout: 10000 });
        await dbRow.click();

        const wizard = page.getByTestId("import-wizard");
        const open = async (file) => {
          await page.getByTestId("tb-import").click();
          await wizard.waitFor();
          await wizard.getByTestId("imp-db").locator(`option[value="${conn.database}"]`).waitFor({ state: "attached", timeout: 10000 });
          // The file-type buttons: a mark before each name, JSON's drawn in text.
          const kinds = [];
          for (const v of ["txt", "json", "xml", "xlsx"]) {
            const b = wizard.getByTestId(`imp-type-${v}`);
            kinds.push([(await b.textContent()).trim(), await b.locator("svg.icon").count()]);
          }
          equal(kinds, [["TXT / CSV", 1], ["{ } JSON", 0], ["XML", 1], ["Excel", 1]], "file-type buttons");
          await wizard.getByTestId("imp-file").setInputFiles(file);
          await wizard.getByTestId("imp-drop").filter({ hasText: path.basename(file) }).waitFor();
        };
        const toTarget = async () => {
          await wizard.getByTestId("imp-preview").click();
          await wizard.getByTestId("imp-found").waitFor({ timeout: 15000 });
          await wizard.getByTestId("imp-next").click();
          await wizard.getByTestId("imp-target-step").waitFor();
        };
        const finish = async () => {
          await wizard.getByTestId("imp-import").click();
          const result = wizard.getByTestId("imp-result");
          await result.waitFor({ timeout: 30000 });
          const counts = await wizard.getByTestId("imp-result-counts").textContent();
          const errors = await wizard.getByTestId("imp-result-errors").allTextContents();
          await wizard.getByTestId("imp-close").click();
          await wizard.waitFor({ state: "detached" });
          return { counts, errors };
        };
        const chooseExisting = async () => {
          await wizard.getByTestId("imp-mode-existing").click();
          const select = wizard.getByTestId("imp-table-select");
          await select.locator('option[value="imp_target"]').waitFor({ state: "attached", timeout: 10000 });
          await select.selectOption("imp_target");
          // the table's own columns become the mapping's choices
          await wizard.getByTestId("imp-map-target").first().locator('option[value="amount"]').waitFor({ state: "attached", timeout: 10000 });
        };

        // 1. CSV into a new table designed from the file.
        await open(csvPath);
        await wizard.getByTestId("imp-delimiter").selectOption(";");
        await wizard.getByTestId("imp-dec-comma").click();
        await toTarget();
        equal(await wizard.getByTestId("imp-table-name").inputValue(), `sales_2025_${engine}`, "table proposed from the file name");
        await wizard.getByTestId("imp-table-name").fill("imp_csv_new");
        const types = await wizard.getByTestId("imp-field-type").evaluateAll((els) => els.map((e) => e.value));
        const lengths = await wizard.getByTestId("imp-field-length").evaluateAll((els) => els.map((e) => e.value));
        equal(types, [pg ? "INTEGER" : "INT", "VARCHAR", pg ? "NUMERIC" : "DECIMAL", "DATE"], "guessed types");
        equal(lengths, ["", "255", "3", ""], "guessed lengths");
        await wizard.getByTestId("imp-field-pk").first().check();
        const first = await finish();
        equal(first.errors, [], "CSV into a new table: no errors");
        check(first.counts.includes("3"), `three rows reported: ${first.counts}`);
        equal(
          await sel("SELECT id, name, amount, day FROM imp_csv_new ORDER BY id"),
          [
            ["1", "Ana", "1.50", "2025-03-05"],
            ["2", "Bo;b", "-2.25", "2025-12-31"],
            ["3", null, null, null],
          ],
          "CSV rows on the server",
        );
        const colTypes = pg
          ? await sel("SELECT data_type FROM information_schema.columns WHERE table_schema = 'public' AND table_name = 'imp_csv_new' ORDER BY ordinal_position")
          : await sel(`SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '${conn.database}' AND TABLE_NAME = 'imp_csv_new' ORDER BY ORDINAL_POSITION`);
        equal(
          colTypes.map((r) => r[0].replace(/^int\(11\)$/, "int")),
          pg ? ["integer", "character varying", "numeric", "date"] : ["int", "varchar(255)", "decimal(3,2)", "date"],
          "column types on the server",
        );

        // 2. CSV into the existing table: the day column is left out, id 1 is skipped.
        await open(csvPath);
        await wizard.getByTestId("imp-delimiter").selectOption(";");
        await wizard.getByTestId("imp-dec-comma").click();
        await toTarget();
        await chooseExisting();
        await wizard.getByTestId("imp-map-use").nth(3).uncheck();
        const second = await finish();
        equal(second.errors, [], "CSV into an existing table: no errors");
        equal(
          await sel("SELECT id, name, amount FROM imp_target ORDER BY id"),
          [
            ["1", "kept", "9.99"],
            ["2", "Bo;b", "-2.25"],
            ["3", null, null],
          ],
          "existing table after the CSV (id 1 skipped)",
        );

        // 3. XLSX into a new table.
        await open(xlsxPath);
        await wizard.getByTestId("imp-sheet").locator("option").first().waitFor({ state: "attached" });
        await toTarget();
        await wizard.getByTestId("imp-table-name").fill("imp_xlsx_new");
        const third = await finish();
        equal(third.errors, [], "XLSX into a new table: no errors");
        equal(
          await sel("SELECT id, name, amount FROM imp_xlsx_new ORDER BY id"),
          [
            ["1", "dup", "1.25"],
            ["2", "Čevap 'x'", "-3.50"],
            ["3", null, "0.75"],
          ],
          "XLSX rows on the server",
        );

        // 4. XLSX into the existing table, replacing the rows whose key exists.
        await open(xlsxPath);
        await toTarget();
        await chooseExisting();
        await wizard.getByTestId("imp-dup-replace").click();
        const fourth = await finish();
        equal(fourth.errors, [], "XLSX into an existing table: no errors");
        equal(
          await sel("SELECT id, name, amount FROM imp_target ORDER BY id"),
          [
            ["1", "dup", "1.25"],
            ["2", "Čevap 'x'", "-3.50"],
            ["3", null, "0.75"],
          ],
          "existing table after the XLSX replace",
        );
        // 5. A file large enough that the back end writes its rows while the
        // request still arrives: every row lands, the one bad row is named
        // by its place in the whole file.
        await run("DROP TABLE IF EXISTS imp_big");
        await run("CREATE TABLE imp_big (id INT PRIMARY KEY, name VARCHAR(20))");
        const bigPath = path.join(dir, `big_${engine}.csv`);
        let big = "id,name\n";
        for (let i = 1; i <= 12000; i++) big += `${i},${i === 9000 ? "x".repeat(30) : `"Zürich ""${i}"""`}\n`;
        fs.writeFileSync(bigPath, big);
        await open(bigPath);
        await toTarget();
        await wizard.getByTestId("imp-mode-existing").click();
        const bigSelect = wizard.getByTestId("imp-table-select");
        await bigSelect.locator('option[value="imp_big"]').waitFor({ state: "attached", timeout: 10000 });
        await bigSelect.selectOption("imp_big");
        await wizard.getByTestId("imp-map-target").first().locator('option[value="name"]').waitFor({ state: "attached", timeout: 10000 });
        const fifth = await finish();
        check(fifth.counts.includes("11,999"), `11,999 rows reported: ${fifth.counts}`);
        equal(fifth.errors.length, 1, "one error for the large file");
        check(/^Row 9,000: /.test(fifth.errors[0]) && !/(Row|Red) \d[\d,]*: .*(Row|Red) /.test(fifth.errors[0]), `row 9000 named: ${fifth.errors[0]}`);
        equal(
          await sel(`SELECT COUNT(*), MIN(id), MAX(id) FROM imp_big WHERE id <> 9000 AND name = CONCAT('Zürich "', id, '"')`),
          [["11999", "1", "12000"]],
          "large file's rows on the server",
        );
        equal(page.consoleErrors, [], "console errors");
      } finally {
        await context.close();
        await own.close();
      }
    });
  }
}
