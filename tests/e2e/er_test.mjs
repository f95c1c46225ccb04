// Browser tests of the ER diagram tab against the real program and the
// PostgreSQL server of scripts/testenv. Registered by browser_test.mjs.
import path from "node:path";
import { openWorkspace, serverProfiles } from "./pages.mjs";
import { openFromDatabaseMenu } from "./querybuilder_test.mjs";

const FIXTURE_DB = "quorsql_er_fixture";

export function register({ test, check, equal, browser, address, harness }) {
  const pg = serverProfiles().postgres;
  if (!pg) {
    if (process.env.CI === "true")
      test("ER diagram tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_PG_HOST is not set");
      });
    else console.log("skip ER diagram tests: source the env file of scripts/testenv to run them");
    return;
  }
  const conn = { ...pg, id: "e2e-er-postgres", name: "ER PostgreSQL", database: FIXTURE_DB };

  test("ER diagram: the PostgreSQL fixture shows every table and foreign key; zoom stays within its limits", async () => {
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    const run = (database, sql) => h.evaluate(([conn, database, sql]) => QuorIpc.invoke("execute_query", { conn, database, sql }), [conn, database, sql]);
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
    await run(pg.database, `DROP DATABASE IF EXISTS ${FIXTURE_DB} WITH (FORCE)`);
    await run(pg.database, `CREATE DATABASE ${FIXTURE_DB}`);
    await run(FIXTURE_DB, "CREATE TABLE customers (id serial PRIMARY KEY, name varchar(80) NOT NULL)");
    await run(FIXTURE_DB, "CREATE TABLE products (id serial PRIMARY KEY, title text, price numeric(10,2))");
    await run(FIXTURE_DB, "CREATE TABLE orders (id serial PRIMARY KEY, customer_id int REFERENCES customers(id), placed timestamp)");
    await run(FIXTURE_DB, "CREATE TABLE order_lines (order_id int REFERENCES orders(id), product_id int REFERENCES products(id), qty int, PRIMARY KEY (order_id, product_id))");
    // A wide table: fifteen rows drawn and a note for the rest.
    const wide = Array.from({ length: 40 }, (_, i) => `c${i} int`).join(", ");
    await run(FIXTURE_DB, `CREATE TABLE "wide ""table""" (${wide})`);
    const expectedKeys = await h.evaluate((conn) => QuorIpc.invoke("get_foreign_keys", { conn, database: conn.database }), conn);
    await own.close();
    equal(expectedKeys.length, 3, "keys of the fixture");

    const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      await openFromDatabaseMenu(page, conn, "ER Diagram");
      const er = page.getByTestId("er-diagram").last();
      await er.getByTestId("er-svg").waitFor({ timeout: 20000 });
      const names = await er.getByTestId("er-table").evaluateAll((gs) => gs.map((g) => g.getAttribute("data-table")));
      equal([...names].sort(), ["customers", "order_lines", "orders", "products", 'wide "table"'], "tables drawn");
      const keys = await er.getByTestId("er-fk").evaluateAll((ps) => ps.map((p) => p.getAttribute("data-fk")));
      equal(
        [...keys].sort(),
        expectedKeys.map((k) => `${k.table_name}.${k.column_name}->${k.referenced_table}.${k.referenced_column}`).sort(),
        "keys drawn",
      );
      equal(await er.getByTestId("er-counts").textContent(), "5 tables · 3 FK", "counts");
      const wideBox = er.locator(`[data-testid=er-table][data-table='wide "table"']`);
      check((await wideBox.textContent()).includes("+25 more"), "the note of the wide table");
      equal(await er.getByTestId("er-no-fk").count(), 0, "no-keys hint");
      await page.screenshot({ path: path.join(process.env.QUORSQL_E2E_SHOTS || process.env.QUORSQL_E2E_WORK, "er-diagram.png") });

      // The wheel zooms between 30 % and 250 %; Reset returns to 100 %.
      const svg = await er.getByTestId("er-svg").boundingBox();
      await page.mouse.move(svg.x + svg.width - 40, svg.y + svg.height - 40);
      for (let i = 0; i < 10; i++) await page.mouse.wheel(0, 400);
      await page.waitForTimeout(200);
      equal(await er.getByTestId("er-zoom").textContent(), "30%", "smallest zoom");
      for (let i = 0; i < 10; i++) await page.mouse.wheel(0, -800);
      await page.waitForTimeout(200);
      equal(await er.getByTestId("er-zoom").textContent(), "250%", "largest zoom");
      await er.getByTestId("er-reset").click();
      equal(await er.getByTestId("er-zoom").textContent(), "100%", "reset zoom");

      // A box dragged moves by the pointer's movement; its key curve follows.
      const box = er.locator("[data-testid=er-table][data-table=customers] rect").nth(1);
      const before = await box.boundingBox();
      const keyBefore = await er.locator("[data-testid=er-fk][data-fk^='orders.customer_id']").getAttribute("d");
      await page.mouse.move(before.x + 60, before.y + 10);
      await page.mouse.down();
      await page.mouse.move(before.x + 160, before.y + 70, { steps: 5 });
      await page.mouse.up();
      const after = await box.boundingBox();
      equal([Math.round(after.x - before.x), Math.round(after.y - before.y)], [100, 60], "box moved");
      check((await er.locator("[data-testid=er-fk][data-fk^='orders.customer_id']").getAttribute("d")) !== keyBefore, "the key follows its box");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });
}
