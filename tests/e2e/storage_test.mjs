// Browser tests of the page's web storage against the real program: a
// stored list that cannot be read is kept under a key of its own and said,
// and the list's key is free for new saves. The back end's stored lists
// found unreadable are said where their list is shown. Registered by
// browser_test.mjs.
import { existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";

export function register({ test, check, equal, browser, address, work }) {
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

  test("stored files: unreadable profiles and AI connections are said where their lists are shown", async () => {
    const dir = path.join(work, "data", "com.quorsql.app");
    const files = { profiles: path.join(dir, "connections.json"), ai: path.join(dir, "ai_connections.json") };
    const garbage = { profiles: '[{"id": "p1", "name": "Sho', ai: '{"not": "a list"}' };
    // The program's other tests keep their lists: each file is put back.
    const before = Object.fromEntries(Object.entries(files).map(([k, f]) => [k, existsSync(f) ? readFileSync(f, "utf8") : null]));
    const kept = (f) => readdirSync(dir).filter((n) => n.startsWith(`${path.basename(f)}.unreadable-`)).map((n) => path.join(dir, n));
    const context = await browser.newContext();
    try {
      for (const k of Object.keys(files)) {
        for (const old of kept(files[k])) rmSync(old, { recursive: true, force: true });
        writeFileSync(files[k], garbage[k], { mode: 0o600 });
      }
      const page = await context.newPage();
      await page.goto(address);
      await page.getByTestId("splash").waitFor({ state: "detached", timeout: 10000 });

      const said = page.getByTestId("conn-load-error");
      await said.waitFor({ timeout: 10000 });
      const text = await said.textContent();
      const asideProfiles = kept(files.profiles);
      equal(asideProfiles.length, 1, "kept copies of the profiles");
      check(text.startsWith("The saved connections could not be loaded."), `no lead in: ${text}`);
      check(text.includes(`The file was kept as ${asideProfiles[0]}; new profiles will be saved to a fresh list.`), `no kept copy named in: ${text}`);
      equal(readFileSync(asideProfiles[0], "utf8"), garbage.profiles, "the kept profiles");

      await page.locator(".titlebar-btn").filter({ hasText: "Settings" }).click();
      await page.locator(".modal-tab").filter({ hasText: "AI connections" }).click();
      const aiSaid = page.getByTestId("settings-ai").getByTestId("ai-conn-load-error");
      await aiSaid.waitFor({ timeout: 10000 });
      const aiText = await aiSaid.textContent();
      const asideAi = kept(files.ai);
      equal(asideAi.length, 1, "kept copies of the AI connections");
      check(aiText.startsWith("The saved AI connections could not be loaded."), `no lead in: ${aiText}`);
      check(aiText.includes(`The file was kept as ${asideAi[0]}; new AI connections will be saved to a fresh list.`), `no kept copy named in: ${aiText}`);
      equal(readFileSync(asideAi[0], "utf8"), garbage.ai, "the kept AI connections");
    } finally {
      await context.close();
      for (const k of Object.keys(files)) {
        for (const old of kept(files[k])) rmSync(old, { recursive: true, force: true });
        if (before[k] !== null) writeFileSync(files[k], before[k], { mode: 0o600 });
        else rmSync(files[k], { force: true });
      }
    }
  });
}
