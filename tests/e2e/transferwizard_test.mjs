// Browser tests of the data transfer tab against the real program: MariaDB →
// PostgreSQL and PostgreSQL → MariaDB through all four steps, with the plan,
// the per-table progress and the copied rows checked on the destination.
// Registered by browser_test.mjs.
import { openWorkspace, serverProfiles } from "./pages.mjs";

export function register({ test, check, equal, browser, address, harness }) {
  const servers = serverProfiles();
  if (!servers.mariadb || !servers.postgres) {
    if (process.env.CI === "true")
      test("transfer wizard tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST or QUORSQL_TEST_PG_HOST is not set");
      });
    else console.log("skip transfer wizard tests: source the env file of scripts/testenv to run them");
    return;
  }
  const conns = {
    mariadb: { ...servers.mariadb, id: "e2e-dt-mariadb", name: "Transfer MariaDB" },
    postgres: { ...servers.postgres, id: "e2e-dt-postgres", name: "Transfer PostgreSQL" },
  };

  for (const [from, to] of [["mariadb", "postgres"], ["postgres", "mariadb"]]) {
    const src = conns[from];
    const dst = conns[to];
    const p = `dt_${from.slice(0, 2)}`;
    test(`transfer wizard: ${from} → ${to} through all four steps, rows checked on the target`, async () => {
      const own = await browser.newContext({ bypassCSP: true });
      const h = await harness(own);
      const run = (conn, sql) => h.evaluate(([conn, sql]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql }), [conn, sql]);
      const rows = (conn, sql) => run(conn, sql).then((r) => r.rows.map((row) => row.map((c) => (c === null ? null : String(c)))));
      for (const c of [src, dst]) await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), c);
      for (const c of [src, dst]) {
        await run(c, `DROP TABLE IF EXISTS ${p}_child`);
        await run(c, `DROP TABLE IF EXISTS ${p}_parent`);
      }
      await run(src, `CREATE TABLE ${p}_parent (id INT PRIMARY KEY, name VARCHAR(40) NOT NULL DEFAULT 'x')`);
      await run(src, `CREATE TABLE ${p}_child (id INT PRIMARY KEY, parent_id INT REFERENCES ${p}_parent(id), note VARCHAR(40))`);
      if (from === "mariadb") await run(src, `ALTER TABLE ${p}_child ADD CONSTRAINT ${p}_fk FOREIGN KEY (parent_id) REFERENCES ${p}_parent(id)`);
      await run(src, `CREATE INDEX ${p}_note ON ${p}_child (note)`);
      await run(src, `INSERT INTO ${p}_parent VALUES (1, 'Ana''s'), (2, 'Čedo')`);
      const values = Array.from({ length: 1500 }, (_, i) => `(${i + 1}, ${(i % 2) + 1}, ${i % 7 === 0 ? "NULL" : `'n${i}'`})`);
      await run(src, `INSERT INTO ${p}_child VALUES ${values.join(", ")}`);
      const want = await rows(src, `SELECT count(*), sum(id), count(note), max(note) FROM ${p}_child`);

      const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      try {
        const page = await openWorkspace(context, address, src.name);
        const dbRow = page.getByTestId("database-tree").getByTestId("tree-row").filter({ hasText: src.database }).first();
        await dbRow.waitFor({ timeout: 10000 });
        await dbRow.click({ button: "right" });
        await page.getByTestId("tree-menu").getByText("Data Transfer", { exact: true }).click();
        const wiz = page.getByTestId("transfer-wizard");
        await wiz.waitFor();

        // Step 1: the source comes from the tree; the target is chosen.
        if (from === "mariadb") {
          // A database of the source's server alone does not stay in the box
          // when the source moves to another connection; that connection's own comes.
          await wiz.locator('[data-testid="dt-src-db"] option[value="mysql"]').waitFor({ state: "attached", timeout: 15000 });
          await wiz.getByTestId("dt-src-db").selectOption("mysql");
          await wiz.getByTestId("dt-src-conn").selectOption(dst.id);
          await wiz.locator(`[data-testid="dt-src-db"] option[value="${dst.database}"]`).waitFor({ state: "attached", timeout: 15000 });
          equal(await wiz.getByTestId("dt-src-db").inputValue(), dst.database, "the source database after a change of connection");
          await wiz.getByTestId("dt-src-conn").selectOption(src.id);
          await wiz.locator('[data-testid="dt-src-db"] option[value="mysql"]').waitFor({ state: "attached", timeout: 15000 });
          equal(await wiz.getByTestId("dt-src-db").inputValue(), src.database, "the source database back on its connection");
        }
        await wiz.getByTestId("dt-dst-conn").selectOption(dst.id);
        // Both lists name each profile's engine.
        for (const [side, c] of [["dt-src-conn", src], ["dt-dst-conn", dst]])
          equal(await wiz.locator(`[data-testid="${side}"] option[value="${c.id}"]`).textContent(), `${c.name} (${c.db_type})`, `${side} label`);
        // The target's list first, so nothing that arrives later meets the typed name.
        await wiz.locator(`#dt-dst-dbs option[value="${dst.database}"]`).waitFor({ state: "attached", timeout: 15000 });
        await wiz.getByTestId("dt-dst-db").fill(dst.database);
        equal(await wiz.getByTestId("dt-dst-db").inputValue(), dst.database, "target database");
        await wiz.getByTestId("dt-src").locator(".dt-box").filter({ hasText: from === "mariadb" ? "MariaDB" : "PostgreSQL" }).waitFor();
        await wiz.getByTestId("dt-next").click();

        // Step 2: the two tables.
        for (const t of ["parent", "child"]) await wiz.locator(`[data-testid="dt-item"][data-name="${p}_${t}"]`).check();
        await wiz.getByTestId("dt-next").click();

        // Step 3: the plan names both tables, the index and the key.
        await wiz.getByTestId("dt-plan-row").nth(1).waitFor({ timeout: 20000 });
        const planRows = await wiz.getByTestId("dt-plan-row").evaluateAll((rs) => rs.map((r) => r.children[0].textContent));
        equal(planRows.sort(), [`▦ ${p}_child`, `▦ ${p}_parent`], "plan tables");
        const summary = await wiz.getByTestId("dt-plan-summary").textContent();
        check(summary.includes("Yes"), `plan summary: ${summary}`);
        equal(await wiz.getByTestId("dt-plan-error").count(), 0, "no plan error");
        equal(await wiz.getByTestId("dt-dst-db").count(), 0, "step 3 shows no database field");
        const strip = await wiz.getByTestId("dt-strip").textContent();
        check(strip.includes(`${dst.name} ${dst.database}`), "the strip names the target database");
        check(strip.includes(`${src.database} ● → ● ${dst.name}`), `the strip marks source and target: ${strip}`);
        // The source's mark is drawn in the success colour, the target's in the accent colour.
        const tones = await wiz.getByTestId("dt-strip").evaluate((strip) => {
          const colour = (v) => {
            const probe = document.createElement("span");
            probe.style.color = `var(${v})`;
            strip.appendChild(probe);
            const c = getComputedStyle(probe).color;
            probe.remove();
            return c;
          };
          const marks = [...strip.children].filter((e) => e.textContent === "●").map((e) => getComputedStyle(e).color);
          return { marks, want: [colour("--success"), colour("--accent")] };
        });
        equal(tones.marks, tones.want, "strip mark colours");
        check(tones.want[0] !== tones.want[1], `the two marks differ: ${tones.want}`);
        // Dropping the target's objects is off until ticked, and then asks first:
        // a refusal starts nothing.
        const drop = wiz.getByTestId("dt-drop-targets");
        equal(await drop.isChecked(), false, "drop target objects by default");
        await drop.check();
        await wiz.getByTestId("dt-start").click();
        const ask = page.getByTestId("queued-dialog");
        await ask.waitFor();
        check((await ask.textContent()).includes(`${dst.name} / ${dst.database}`), `the question names the target: ${await ask.textContent()}`);
        await page.keyboard.press("Escape");
        await ask.waitFor({ state: "detached" });
        equal(await wiz.getByTestId("dt-plan-row").count(), 2, "still on the plan after a refusal");
        equal(await wiz.getByTestId("dt-results").count(), 0, "nothing ran after a refusal");
        await wiz.getByTestId("dt-start").click();
        await ask.getByTestId("dialog-ok").click();

        // Step 4: every table ends done, with its rows.
        await wiz.getByTestId("dt-results").waitFor({ timeout: 60000 });
        equal(await wiz.getByTestId("dt-run-title").textContent(), "Transfer finished", "title");
        equal(await wiz.getByTestId("dt-progress-row").evaluateAll((rs) => rs.map((r) => r.dataset.status)), ["done", "done"], "per-table progress");
        const line = await wiz.getByTestId("dt-results-line").textContent();
        check(line.startsWith("✓") && line.includes("1,502"), `results line: ${line}`);
        equal(await wiz.getByTestId("dt-failed").count(), 0, "no failed table");

        equal(await rows(dst, `SELECT count(*), sum(id), count(note), max(note) FROM ${p}_child`), want, "child rows on the target");
        equal(await rows(dst, `SELECT id, name FROM ${p}_parent ORDER BY id`), [["1", "Ana's"], ["2", "Čedo"]], "parent rows on the target");
        // the key came along: a child without its parent is refused
        const refused = await run(dst, `INSERT INTO ${p}_child VALUES (9999, 42, 'orphan')`).then(
          () => "accepted",
          (e) => String(e),
        );
        check(refused !== "accepted", "the foreign key exists on the target");
        equal(page.consoleErrors, [], "console errors");
      } finally {
        await context.close();
        await own.close();
      }
    });
  }
}
