// Browser tests of the knowledge tab and the fact-insertion wizard against
// the real program with the add-on's test program (fake_kelvo, named by
// QUORSQL_KELVO_PATH) and PostgreSQL of scripts/testenv. Registered by
// browser_test.mjs.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { openWorkspace, serverProfiles } from "./pages.mjs";

export function register({ test, check, equal, browser, address, work, harness }) {
  const servers = serverProfiles();
  if (!servers.postgres || !process.env.QUORSQL_KELVO_PATH) {
    if (process.env.CI === "true")
      test("knowledge tests find PostgreSQL and the add-on's test program", async () => {
        throw new Error("QUORSQL_TEST_PG_HOST or QUORSQL_KELVO_PATH is not set");
      });
    else console.log("skip knowledge tests: source the env file of scripts/testenv and build fake_kelvo to run them");
    return;
  }
  const conn = { ...servers.postgres, id: "e2e-kl-postgres", name: "Knowledge PostgreSQL" };

  test("knowledge: the tab lists models, runs a console statement and a top-5 test; the wizard inserts and verifies facts from PostgreSQL with its retry", async () => {
    // A prepared model that can answer prompts, in the program's model folder.
    const model = path.join(work, "data", "com.quorsql.app", "knowledge", "models", "Lore.vindex");
    mkdirSync(model, { recursive: true });
    writeFileSync(path.join(model, "index.json"), "{}");
    writeFileSync(path.join(model, "interleaved_kquant.bin"), "k".repeat(2048));

    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    const run = (sql) => h.evaluate(([conn, sql]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql }), [conn, sql]);
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
    await run("DROP TABLE IF EXISTS kl_capitals");
    await run("CREATE TABLE kl_capitals (country TEXT, capital TEXT)");
    await run("INSERT INTO kl_capitals VALUES ('France', 'Paris'), ('Italy', 'Rome'), ('?Atlantis', 'Poseidonis'), (NULL, 'Nowhere'), ('Spain', '  ')");
    await own.close();

    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      await page.getByTestId("menu-bar").getByText("Tools", { exact: true }).click();
      await page.getByText("Lorebench (LLM knowledge)").click();
      const tab = page.getByTestId("knowledge-tab");
      await tab.waitFor();
      const row = tab.getByTestId("kl-model-row");
      await row.waitFor();
      check((await row.textContent()).includes("Lore") && (await row.textContent()).includes("2.0 KB"), `model row: ${await row.textContent()}`);

      await tab.getByTestId("kl-sub-console").click();
      await tab.getByTestId("kl-script").fill('PRINT "hello from the console";');
      await tab.getByTestId("kl-run").click();
      await tab.getByTestId("kl-output").filter({ hasText: "hello from the console" }).waitFor({ timeout: 15000 });

      await tab.getByTestId("kl-sub-test").click();
      await tab.getByTestId("kl-prompt").fill("The capital of France is");
      await tab.getByTestId("kl-infer").click();
      const rows = tab.getByTestId("kl-infer-row");
      await rows.nth(4).waitFor({ timeout: 15000 });
      equal(await rows.count(), 5, "top-5 rows");
      check((await rows.first().textContent()).includes("60.00%"), `first row: ${await rows.first().textContent()}`);

      // The wizard: query, mapping with a fixed relation, compose mode.
      await tab.getByTestId("kl-new-insert").click();
      const wiz = page.getByTestId("fact-wizard");
      await wiz.waitFor();
      await wiz.getByTestId("kl-wiz-conn").selectOption(conn.id);
      await wiz.getByTestId("kl-wiz-db").locator(`option[value="${conn.database}"]`).waitFor({ state: "attached" });
      await wiz.getByTestId("kl-wiz-db").selectOption(conn.database);
      await wiz.getByTestId("kl-wiz-sql").fill("SELECT country, capital FROM kl_capitals ORDER BY capital");
      await wiz.getByTestId("kl-wiz-execute").click();
      await wiz.getByTestId("kl-wiz-rows").filter({ hasText: "5" }).waitFor({ timeout: 15000 });
      await wiz.getByTestId("kl-wiz-next").click();
      check(await wiz.getByTestId("kl-wiz-next").isDisabled(), "no fact without a fixed relation");
      await wiz.getByTestId("kl-wiz-fixed").fill("capital");
      check((await wiz.getByTestId("kl-wiz-count").textContent()).includes("(3 / 5"), `facts: ${await wiz.getByTestId("kl-wiz-count").textContent()}`);
      await wiz.getByTestId("kl-wiz-next").click();
      await wiz.getByTestId("kl-wiz-compose").click();
      await wiz.getByTestId("kl-wiz-patch").fill("capitals");
      await wiz.getByTestId("kl-wiz-start").click();
      const counts = wiz.getByTestId("kl-wiz-counts");
      await counts.waitFor({ timeout: 30000 });
      const verify = wiz.getByTestId("kl-wiz-verify").locator("tr");
      equal(await verify.count(), 3, "verified facts");
      const grades = await verify.evaluateAll((trs) => trs.map((tr) => tr.textContent));
      check(grades.some((g) => g.includes("France") && g.includes("✓")) && grades.some((g) => g.includes("?Atlantis") && !g.includes("✓")), `grades: ${grades}`);
      check((await counts.textContent()).includes("COMPOSE"), `counts: ${await counts.textContent()}`);

      // Retry of the fact not recalled at a higher alpha.
      const retry = wiz.getByTestId("kl-wiz-retry");
      check((await retry.textContent()).includes("(0.15)"), `retry: ${await retry.textContent()}`);
      await retry.click();
      await wiz.getByTestId("kl-wiz-retry").filter({ hasText: "(0.20)" }).waitFor({ timeout: 30000 });
      equal(await verify.count(), 3, "rows after the retry");
      await wiz.getByTestId("kl-wiz-close").click();
      await wiz.waitFor({ state: "detached" });

      await tab.getByTestId("kl-sub-patches").click();
      await tab.getByTestId("kl-patch-row").filter({ hasText: "capitals" }).first().waitFor({ timeout: 15000 });
      check(page.consoleErrors.length === 0, `console errors: ${page.consoleErrors.join(" | ")}`);
    } finally {
      await context.close();
    }
  });
}
