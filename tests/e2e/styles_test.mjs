// Browser tests of the style sheets: a screen's sheet loads with its code and
// must rank in the cascade where it always did. Registered by browser_test.mjs.
import { openWorkspace, serverProfiles } from "./pages.mjs";
import { openFromDatabaseMenu } from "./querybuilder_test.mjs";

export function register({ test, check, equal, browser, address, harness }) {
  const my = serverProfiles().mariadb;
  if (!my) {
    if (process.env.CI === "true")
      test("style sheet tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST is not set");
      });
    else console.log("skip style sheet tests: source the env file of scripts/testenv to run them");
    return;
  }
  const conn = { ...my, id: "e2e-styles-mariadb", name: "Styles MariaDB" };

  test("a screen's style sheet comes with it: drawn with its rules from the first frame, placed before the start sheet, the theme's rules still win their ties", async () => {
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
    await h.evaluate((conn) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql: "CREATE TABLE IF NOT EXISTS css_probe (id INT PRIMARY KEY)" }), conn);
    await own.close();

    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      const sheets = () => page.evaluate(() => [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute("href")));
      const start = await sheets();
      equal(start.length, 1, "style sheets before any screen of its own is drawn");
      // The builder's root as it is first put in the page, before any frame.
      await page.evaluate(() => {
        new MutationObserver((_, obs) => {
          const el = document.querySelector(".vqb");
          if (!el) return;
          const cs = getComputedStyle(el);
          window.__firstVqb = `${cs.display} ${cs.flexDirection}`;
          obs.disconnect();
        }).observe(document.body, { childList: true, subtree: true });
      });
      await openFromDatabaseMenu(page, conn, "Visual Query Builder");
      const add = page.locator('[data-testid=vqb-list-row][data-table="css_probe"] [data-testid=vqb-add-table]');
      await add.waitFor({ timeout: 20000 });
      equal(await page.evaluate(() => window.__firstVqb), "flex column", "the builder's layout when first drawn");

      const now = await sheets();
      check(now.length > 1, `the builder brought a sheet of its own: ${now.join(", ")}`);
      equal(now[now.length - 1], start[0], "the start sheet stays last");

      // The list's small buttons are also .btn: the theme's rule, last in the
      // cascade, has always won their padding and size.
      const plain = await page.evaluate(() => {
        const b = document.createElement("button");
        b.className = "btn btn-default";
        document.body.appendChild(b);
        const cs = getComputedStyle(b);
        const out = `${cs.padding} ${cs.fontSize}`;
        b.remove();
        return out;
      });
      equal(await add.evaluate((b) => `${getComputedStyle(b).padding} ${getComputedStyle(b).fontSize}`), plain, "a small list button's padding and font size");
    } finally {
      await context.close();
    }
  });
}
