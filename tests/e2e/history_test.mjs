// Browser tests of the row history tab against the real program and a
// system-versioned table on the MariaDB server of scripts/testenv.
// Registered by browser_test.mjs.
import { openWorkspace, serverProfiles } from "./pages.mjs";

export function register({ test, check, equal, browser, address, harness }) {
  const servers = serverProfiles();
  if (!servers.mariadb) {
    if (process.env.CI === "true")
      test("row history tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST is not set");
      });
    else console.log("skip row history tests: source the env file of scripts/testenv to run them");
    return;
  }
  const conn = { ...servers.mariadb, id: "e2e-hist-mariadb", name: "History MariaDB" };

  test("row history: 1200 versions of a system-versioned table page by 500", async () => {
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    const run = (sql) => h.evaluate(([conn, sql]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql }), [conn, sql]);
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
    await run("DROP TABLE IF EXISTS hist_items");
    await run("CREATE TABLE hist_items (id INT PRIMARY KEY, note VARCHAR(20)) WITH SYSTEM VERSIONING");
    const values = Array.from({ length: 600 }, (_, i) => `(${i + 1}, 'v1')`).join(", ");
    await run(`INSERT INTO hist_items VALUES ${values}`);
    // Every row gets a second version: 600 ended and 600 current.
    await run("UPDATE hist_items SET note = 'v2'");
    await own.close();

    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      const tree = page.getByTestId("database-tree");
      const row = (label) => tree.getByTestId("tree-row").filter({ hasText: label });
      await row(conn.database).first().waitFor({ timeout: 10000 });
      await row(conn.database).first().click();
      await row("hist_items").first().waitFor({ timeout: 10000 });
      await row("hist_items").first().click({ button: "right" });
      await page.getByTestId("tree-menu").getByText("Row history").click();
      const tab = page.getByTestId("table-history-tab");
      await tab.waitFor();
      await tab.getByTestId("hist-grid").waitFor({ timeout: 20000 });

      equal(await tab.getByTestId("hist-count").textContent(), "1200 versions", "count");
      const heads = await tab.locator("th").allTextContents();
      equal(heads.slice(0, 2), ["Valid from", "Valid to"], "period headings");
      const pages = [];
      let current = 0;
      for (;;) {
        await tab.getByTestId("hist-row").nth(0).waitFor();
        pages.push([await tab.getByTestId("hist-range").textContent(), await tab.getByTestId("hist-row").count()]);
        const ends = await tab.getByTestId("hist-row").evaluateAll((rs) => rs.map((r) => [r.className, r.children[1].textContent]));
        current += ends.filter(([cls, text]) => cls === "current" && text === "current").length;
        const next = tab.getByTestId("hist-next");
        if (await next.isDisabled()) break;
        const before = await tab.getByTestId("hist-range").textContent();
        const firstBefore = await tab.getByTestId("hist-row").nth(0).textContent();
        await next.click();
        // The range moves on the click, the rows only when the page arrives:
        // done when both moved and nothing loads (Refresh waits on it).
        await page.waitForFunction(
          ([range, first]) => {
            const row = document.querySelector("[data-testid=hist-row]")?.textContent;
            return document.querySelector("[data-testid=hist-range]")?.textContent !== range && row !== undefined && row !== first && !document.querySelector("[data-testid=hist-refresh]")?.disabled;
          },
          [before, firstBefore],
        );
      }
      equal(pages, [["1–500", 500], ["501–1000", 500], ["1001–1200", 200]], "pages");
      check(!(await tab.getByTestId("hist-prev").isDisabled()), "back from the last page");

      // Each id has one current version, tinted, its end reading "current".
      equal(current, 600, "current versions over all pages");
      await tab.getByTestId("hist-prev").click();
      await tab.getByTestId("hist-range").filter({ hasText: "501–1000" }).waitFor();
      await tab.getByTestId("hist-prev").click();
      await tab.getByTestId("hist-range").filter({ hasText: "1–500" }).waitFor();
      check(await tab.getByTestId("hist-prev").isDisabled(), "no way back from the first page");
      equal(await tab.getByTestId("hist-row").count(), 500, "first page rows");

      // As of a moment: nothing is asked before a moment is chosen.
      await tab.getByTestId("hist-mode").selectOption("as-of");
      await tab.getByTestId("hist-pick").waitFor();
      equal(await tab.getByTestId("hist-grid").count(), 0, "no rows without a moment");
      await tab.getByTestId("hist-moment").fill("2001-01-01T00:00");
      await tab.getByTestId("hist-empty").waitFor({ timeout: 20000 });
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });
}
