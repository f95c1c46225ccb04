// Browser tests of what an import into a new table leaves behind when it does
// not store every row: a value past the rows the types were guessed from,
// a Cancel part way, and a Close while it runs. Each is checked on the
// MariaDB and PostgreSQL servers of scripts/testenv.
// Registered by browser_test.mjs.
import fs from "node:fs";
import path from "node:path";
import { openWorkspace, serverProfiles } from "./pages.mjs";

export function register({ test, check, equal, browser, address, work, harness }) {
  const servers = serverProfiles();
  if (!servers.mariadb || !servers.postgres) {
    if (process.env.CI === "true")
      test("import outcome tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST or QUORSQL_TEST_PG_HOST is not set");
      });
    else console.log("skip import outcome tests: source the env file of scripts/testenv to run them");
    return;
  }
  const dir = path.join(work, "import-outcome");
  fs.mkdirSync(dir, { recursive: true });

  // 25,000 rows; row 20,001, past the guess, holds a name longer than the guessed column.
  const widePath = path.join(dir, "wide.csv");
  {
    const lines = ["id,name"];
    for (let i = 1; i <= 25000; i++) lines.push(`${i},${i === 20001 ? "w".repeat(300) : `n${i}`}`);
    fs.writeFileSync(widePath, lines.join("\n") + "\n");
  }
  // Large enough that a Cancel at a third lands while rows are still being written.
  const bigPath = path.join(dir, "big.csv");
  {
    const out = fs.openSync(bigPath, "w");
    fs.writeSync(out, "id,name,note\n");
    const chunk = [];
    for (let i = 1; i <= 600000; i++) {
      chunk.push(`${i},name ${i},a note of some length for row ${i}`);
      if (chunk.length === 20000) {
        fs.writeSync(out, chunk.join("\n") + "\n");
        chunk.length = 0;
      }
    }
    fs.closeSync(out);
  }

  for (const engine of ["mariadb", "postgres"]) {
    const conn = { ...servers[engine], id: `e2e-impout-${engine}`, name: `Import outcome ${engine}` };
    const pg = engine === "postgres";
    const tables = ["impout_wide", "impout_cancel", "impout_close"];

    test(`import outcome: a new ${engine} table holds every row or is gone, by a late wide value, a Cancel and a Close`, async () => {
      const own = await browser.newContext({ bypassCSP: true });
      const h = await harness(own);
      const run = (sql) => h.evaluate(([conn, sql]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql }), [conn, sql]);
      await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
      for (const t of tables) await run(`DROP TABLE IF EXISTS ${t}`);
      const exists = async (t) => {
        const sql = pg
          ? `SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema() AND table_name = '${t}'`
          : `SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '${t}'`;
        return String((await run(sql)).rows[0][0]) !== "0";
      };

      const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
      try {
        const page = await openWorkspace(context, address, conn.name);
        const dbRow = page.getByTestId("database-tree").getByTestId("tree-row").filter({ hasText: conn.database }).first();
        await dbRow.waitFor({ timeout: 10000 });
        await dbRow.click();
        const wizard = page.getByTestId("import-wizard");
        const toTarget = async (file, table) => {
          await page.getByTestId("tb-import").click();
          await wizard.waitFor();
          await wizard.getByTestId("imp-db").locator(`option[value="${conn.database}"]`).waitFor({ state: "attached", timeout: 10000 });
          await wizard.getByTestId("imp-file").setInputFiles(file);
          await wizard.getByTestId("imp-drop").filter({ hasText: path.basename(file) }).waitFor();
          await wizard.getByTestId("imp-preview").click();
          await wizard.getByTestId("imp-found").waitFor({ timeout: 30000 });
          await wizard.getByTestId("imp-next").click();
          await wizard.getByTestId("imp-target-step").waitFor();
          await wizard.getByTestId("imp-table-name").fill(table);
        };
        // Waits until the import has read about a third of its file.
        const atAThird = () =>
          page.waitForFunction(
            () => {
              const m = /\((\d+)\s*%\)/.exec(document.querySelector("[data-testid=imp-progress]")?.textContent ?? "");
              return m !== null && Number(m[1]) >= 30;
            },
            null,
            { timeout: 120000 },
          );

        // 1. The value at row 20,001 does not fit the guessed column.
        await toTarget(widePath, "impout_wide");
        check((await wizard.getByTestId("imp-guess-note").textContent()).includes("20,000"), "the types are guessed from the first 20,000 rows");
        await wizard.getByTestId("imp-import").click();
        await wizard.getByTestId("imp-result").waitFor({ timeout: 120000 });
        const errors = await wizard.getByTestId("imp-result-errors").locator(":scope > div").allTextContents();
        const stored = (await exists("impout_wide")) ? Number((await run("SELECT COUNT(*) FROM impout_wide")).rows[0][0]) : null;
        check(stored === null || stored === 25000, `the new table holds every row or is gone: ${stored} rows`);
        if (stored === null) {
          check(errors.some((e) => /removed/.test(e)), `the answer says the table was removed: ${errors.join(" | ")}`);
          check(errors.some((e) => /^Row 20,001: /.test(e)), `the row that did not fit is named: ${errors.join(" | ")}`);
        }
        await wizard.getByTestId("imp-close").click();
        await wizard.waitFor({ state: "detached" });

        // 2. Cancel at about a third: nothing stays, and the wizard says so.
        await toTarget(bigPath, "impout_cancel");
        await wizard.getByTestId("imp-import").click();
        await atAThird();
        await wizard.getByTestId("imp-cancel").click();
        await wizard.getByTestId("imp-result").waitFor({ timeout: 120000 });
        const cancelled = await wizard.getByTestId("imp-result").textContent();
        check(cancelled.includes("The import was cancelled"), `the result says the import was cancelled: ${cancelled}`);
        check(/no row was stored/.test(cancelled), `the result says nothing was stored: ${cancelled}`);
        // A part on its way when the cancel ended the run is no error of the import's.
        check(!/No import is waiting/.test(cancelled), `the result lists no refused part: ${cancelled}`);
        equal(await exists("impout_cancel"), false, "the cancelled import's new table is gone");
        await wizard.getByTestId("imp-close").click();
        await wizard.waitFor({ state: "detached" });

        // 3. Close while it runs asks, with the button that keeps the import
        // focused; the answer that stops it closes the wizard, and the
        // outcome still reaches the window.
        await toTarget(bigPath, "impout_close");
        await wizard.getByTestId("imp-import").click();
        await atAThird();
        const question = page.getByTestId("queued-dialog");
        await wizard.getByTestId("imp-close").click();
        await question.waitFor();
        await page.keyboard.press("Enter");
        await question.waitFor({ state: "detached" });
        check(await wizard.getByTestId("imp-cancel").isVisible(), "Enter on the question keeps the import running");
        await wizard.getByTestId("imp-close").click();
        await question.getByTestId("dialog-ok").click();
        await wizard.waitFor({ state: "detached" });
        await question.waitFor({ timeout: 120000 });
        const outcome = await question.textContent();
        check(outcome.includes("The import was cancelled") && /no row was stored/.test(outcome), `the window is told the outcome: ${outcome}`);
        await question.getByTestId("dialog-ok").click();
        equal(await exists("impout_close"), false, "the import closed while running leaves no table");
        equal(page.consoleErrors, [], "console errors");
      } finally {
        await context.close();
        for (const t of tables) await run(`DROP TABLE IF EXISTS ${t}`).catch(() => null);
        await own.close();
      }
    });
  }
}
