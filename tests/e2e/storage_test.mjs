// Browser tests of the page's web storage against the real program: a
// stored list that cannot be read is kept under a key of its own and said,
// and the list's key is free for new saves. Registered by browser_test.mjs.
export function register({ test, check, equal, browser, address }) {
  test("web storage: an unreadable history list is kept aside and said, never written over", async () => {
    const garbage = '[{"sql": "select 1", "id"';
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.goto(address);
      await page.getByTestId("splash").waitFor({ state: "detached", timeout: 10000 });
      await page.evaluate((g) => localStorage.setItem("quorsql-query-history", g), garbage);
      await page.reload();
      const message = page.locator(".dialog-message").filter({ hasText: "Query history" });
      await message.waitFor({ timeout: 10000 });
      const text = await message.textContent();
      const key = /under the key "([^"]+)"/.exec(text)?.[1];
      check(key?.startsWith("quorsql-query-history.unreadable-"), `no kept key in: ${text}`);
      equal(await page.evaluate((k) => localStorage.getItem(k), key), garbage, "the kept text");
      equal(await page.evaluate(() => localStorage.getItem("quorsql-query-history")), null, "the list's key");
    } finally {
      await context.close();
    }
  });
}
