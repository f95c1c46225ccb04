// Browser tests of the import wizard on files it reads in pieces: a CSV of
// several pieces with a quoted field across a piece boundary, and column
// types that a row past the preview's first rows widens; the rows are
// checked on the MariaDB and PostgreSQL servers of scripts/testenv.
// Registered by browser_test.mjs; importThroughWizard is also the bench's.
import fs from "node:fs";
import path from "node:path";
import { openWorkspace, serverProfiles } from "./pages.mjs";

// The wizard reads a text file in pieces of this many bytes.
export const PIECE_BYTES = 1 << 18;

// Imports `file` into a new table `table` through the wizard of `page`,
// whose tree shows `database`. Answers the result's counts and errors and
// the guess note; `onProgress` gets each progress text while it runs.
export async function importThroughWizard(page, database, file, table, { timeout = 60000, onProgress } = {}) {
  const dbRow = page.getByTestId("database-tree").getByTestId("tree-row").filter({ hasText: database }).first();
  await dbRow.waitFor({ timeout: 10000 });
  await dbRow.click();
  const wizard = page.getByTestId("import-wizard");
  await page.getByTestId("tb-import").click();
  await wizard.waitFor();
  await wizard.getByTestId("imp-db").locator(`option[value="${database}"]`).waitFor({ state: "attached", timeout: 10000 });
  await wizard.getByTestId("imp-file").setInputFiles(file);
  await wizard.getByTestId("imp-drop").filter({ hasText: path.basename(file) }).waitFor();
  await wizard.getByTestId("imp-preview").click();
  await wizard.getByTestId("imp-found").waitFor({ timeout: 60000 });
  const found = await wizard.getByTestId("imp-found").textContent();
  await wizard.getByTestId("imp-next").click();
  await wizard.getByTestId("imp-target-step").waitFor();
  await wizard.getByTestId("imp-table-name").fill(table);
  const note = await wizard.getByTestId("imp-guess-note").textContent({ timeout: 3000 }).catch(() => null);
  await wizard.getByTestId("imp-import").click();
  const result = wizard.getByTestId("imp-result");
  const until = Date.now() + timeout;
  while (!(await result.isVisible())) {
    if (Date.now() > until) throw new Error(`no import result after ${timeout} ms`);
    const p = await wizard.getByTestId("imp-progress").textContent().catch(() => null);
    if (p && onProgress) onProgress(p);
    await page.waitForTimeout(250);
  }
  const counts = await wizard.getByTestId("imp-result-counts").textContent();
  const errors = await wizard.getByTestId("imp-result-errors").allTextContents();
  await wizard.getByTestId("imp-close").click();
  await wizard.waitFor({ state: "detached" });
  return { found, note, counts, errors };
}

// Rows "id,amount,note" past `bytes`; the row that starts just before the
// first piece boundary carries a quoted field, with a line break, commas,
// doubled quotes and letters of two and three bytes, that runs across it.
export function piecesCsv(bytes) {
  const parts = ["id,amount,note\n"];
  let size = Buffer.byteLength(parts[0]);
  const notes = [];
  let across = null;
  for (let i = 1; size < bytes; i++) {
    let note = `note ${i}`;
    if (across === null && size > PIECE_BYTES - 120) {
      note = `across "${"Čačak, €uro\nŽ".repeat(12)}" end`;
      across = { id: i, note };
    }
    const quoted = note.includes('"') || note.includes(",") || note.includes("\n") ? `"${note.replaceAll('"', '""')}"` : note;
    const line = `${i},${(i % 1000) / 4},${quoted}\n`;
    parts.push(line);
    notes.push(note);
    size += Buffer.byteLength(line);
  }
  const codePoints = notes.reduce((n, s) => n + [...s].length, 0);
  return { text: parts.join(""), rows: notes.length, across, codePoints };
}

export function register({ test, check, equal, browser, address, work, harness }) {
  const servers = serverProfiles();
  if (!servers.mariadb || !servers.postgres) {
    if (process.env.CI === "true")
      test("import wizard pieces tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST or QUORSQL_TEST_PG_HOST is not set");
      });
    else console.log("skip import wizard pieces tests: source the env file of scripts/testenv to run them");
    return;
  }
  const dir = path.join(work, "import-pieces");
  fs.mkdirSync(dir, { recursive: true });

  for (const engine of ["mariadb", "postgres"]) {
    const conn = { ...servers[engine], id: `e2e-pieces-${engine}`, name: `Pieces ${engine}` };

    test(`import wizard: a file of several pieces and a type widened past the preview into new ${engine} tables`, async () => {
      const own = await browser.newContext({ bypassCSP: true });
      const h = await harness(own);
      const run = (sql) => h.evaluate(([conn, sql]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql }), [conn, sql]);
      const sel = (sql) => run(sql).then((r) => r.rows.map((row) => row.map((c) => (c === null ? null : String(c)))));
      await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
      for (const t of ["imp_pieces", "imp_widened"]) await run(`DROP TABLE IF EXISTS ${t}`);

      const big = piecesCsv(2.5 * PIECE_BYTES);
      const bigPath = path.join(dir, `pieces_${engine}.csv`);
      fs.writeFileSync(bigPath, big.text);
      // One value beyond what the first rows need, far past the rows shown.
      let csv = "id,v\n";
      for (let i = 1; i <= 1000; i++) csv += `${i},${i === 600 ? "123.456" : "1.25"}\n`;
      const widePath = path.join(dir, `widened_${engine}.csv`);
      fs.writeFileSync(widePath, csv);

      const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      try {
        const page = await openWorkspace(context, address, conn.name);
        const first = await importThroughWizard(page, conn.database, bigPath, "imp_pieces");
        equal(first.errors, [], "file of pieces: no errors");
        equal(
          await sel(`SELECT COUNT(*), SUM(id), SUM(CHAR_LENGTH(note)) FROM imp_pieces`),
          [[String(big.rows), String((big.rows * (big.rows + 1)) / 2), String(big.codePoints)]],
          "every row of the file on the server",
        );
        equal(await sel(`SELECT note FROM imp_pieces WHERE id = ${big.across.id}`), [[big.across.note]], "the field across the piece boundary");
        equal(await sel(`SELECT note FROM imp_pieces WHERE id = ${big.across.id + 1}`), [[`note ${big.across.id + 1}`]], "the row after it");

        const second = await importThroughWizard(page, conn.database, widePath, "imp_widened");
        equal(second.errors, [], "widened type: no errors");
        equal(await sel("SELECT COUNT(*), MAX(v) FROM imp_widened"), [["1000", "123.456"]], "every row with its value on the server");
        equal(second.note, "Column types were guessed from all 1,000 rows of the file.", "the step says what the guess was made from");
        equal(page.consoleErrors, [], "console errors");
      } finally {
        await context.close();
        await own.close();
      }
    });
  }
}
