// Opens a MariaDB database of many tables in the sidebar tree of the real
// program, in headless Chromium, and times it from the click on the database
// row to the last table row drawn and to the last row count shown. Also
// counts the back-end requests the expansion made and how many of each ran
// at once. Arguments: the program's address and the repository root.
import { createRequire } from "node:module";
import path from "node:path";

const [address, root] = process.argv.slice(2);
const require = createRequire(path.join(root, "ui", "package.json"));
const { chromium } = require("playwright-core");
const esbuild = require("esbuild");
const { serverProfiles, startScreen } = await import(path.join(root, "tests", "e2e", "pages.mjs"));
const { connIdOf, treeRow } = await import(path.join(root, "tests", "e2e", "connections_test.mjs"));

const database = process.env.QUORSQL_BENCH_SIDEBAR_DATABASE;
const tables = Number(process.env.QUORSQL_BENCH_SIDEBAR_TABLES || 2000);
const rounds = 5;
const targetMs = 2000;
const my = serverProfiles().mariadb;
if (!my || !database) {
  console.error("QUORSQL_TEST_MYSQL_* or QUORSQL_BENCH_SIDEBAR_DATABASE not set");
  process.exit(1);
}

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});
try {
  const ipcBundle = (
    await esbuild.build({ entryPoints: [path.join(root, "ui", "src", "ipc.ts")], bundle: true, format: "iife", globalName: "QuorIpc", write: false })
  ).outputFiles[0].text;
  const setup = await (await browser.newContext({ bypassCSP: true })).newPage();
  await setup.goto(address);
  await setup.addScriptTag({ content: ipcBundle });
  // Plain TCP, as the other benchmarks measure, so TLS does not decide the figure.
  const conn = { ...my, id: "bench-sidebar", name: "Sidebar bench", ssl: { enabled: true, mode: "disable", accept_invalid_certs: false } };
  await setup.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);

  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  // Every request and answer on the channel, to see what an expansion asks for.
  await context.addInitScript(() => {
    window.__ipcLog = [];
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      if (!this.__logged) {
        this.__logged = true;
        this.addEventListener("message", (e) => {
          try {
            const m = JSON.parse(e.data);
            // The arrival time, not this listener's turn: the page's own
            // handler runs first and may already have sent the next request.
            if (m.id !== undefined) window.__ipcLog.push({ id: m.id, end: e.timeStamp });
          } catch {}
        });
      }
      try {
        const m = JSON.parse(data);
        if (m.cmd) window.__ipcLog.push({ id: m.id, cmd: m.cmd, start: performance.now() });
      } catch {}
      return send.call(this, data);
    };
  });
  const page = await startScreen(context, address);
  await page.getByTestId("conn-card").filter({ hasText: conn.name }).click();
  await page.getByTestId("workspace").waitFor();
  const C = `conn::${await connIdOf(page, conn.name)}`;
  const D = `${C}::${database}`;
  await treeRow(page, D).waitFor({ timeout: 20000 });

  const results = [];
  for (let round = 1; round <= rounds; round++) {
    if ((await treeRow(page, D).locator(".tree-arrow").textContent()) === "▼") await treeRow(page, D).click();
    await page.waitForTimeout(300);
    const r = await page.evaluate(
      ([D, n]) =>
        new Promise((resolve, reject) => {
          const row = document.querySelector(`[data-testid=database-tree] [data-node-id="${CSS.escape(D)}"]`);
          const rows = () => document.querySelectorAll(`[data-testid=database-tree] .tree-table[data-node-id^="${CSS.escape(D)}::"]`);
          window.__ipcLog.length = 0;
          const t0 = performance.now();
          let drawn = null;
          row.click();
          const step = () => {
            const now = performance.now();
            const list = rows();
            if (drawn === null && list.length >= n) drawn = now - t0;
            if (drawn !== null) {
              let counted = 0;
              for (const r of list) if (r.querySelector(".tree-count")) counted++;
              if (counted >= n) {
                // Requests of this expansion and the most of each kind in flight at once.
                const starts = new Map();
                const stats = {};
                const events = [];
                for (const e of window.__ipcLog) {
                  if (e.cmd) starts.set(e.id, e);
                  else if (starts.has(e.id)) events.push([starts.get(e.id).start, 1, starts.get(e.id).cmd], [e.end, -1, starts.get(e.id).cmd]);
                }
                events.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
                const live = {};
                for (const [, d, cmd] of events) {
                  stats[cmd] ??= { requests: 0, most_at_once: 0 };
                  live[cmd] = (live[cmd] ?? 0) + d;
                  if (d > 0) stats[cmd].requests++;
                  stats[cmd].most_at_once = Math.max(stats[cmd].most_at_once, live[cmd]);
                }
                // When the back end had answered the last count: what the
                // page took beyond that is drawing.
                let lastAnswer = 0;
                for (const e of window.__ipcLog)
                  if (!e.cmd && starts.get(e.id)?.cmd === "get_table_row_counts") lastAnswer = Math.max(lastAnswer, e.end);
                return resolve({ drawn_ms: Math.round(drawn), counts_ms: Math.round(now - t0), last_answer_ms: Math.round(lastAnswer - t0), rows: list.length, stats });
              }
            }
            if (now - t0 > 60000) return reject(new Error(`after 60 s: ${list.length} rows drawn`));
            requestAnimationFrame(step);
          };
          requestAnimationFrame(step);
        }),
      [D, tables],
    );
    results.push(r);
    const req = Object.entries(r.stats)
      .map(([cmd, s]) => `${cmd}=${s.requests} (at most ${s.most_at_once} at once)`)
      .join(", ");
    console.log(`round ${round}: ${r.rows} table rows drawn in ${r.drawn_ms} ms, all row counts shown in ${r.counts_ms} ms (last count answered at ${r.last_answer_ms} ms); requests: ${req}`);
  }
  const drawn = results.map((r) => r.drawn_ms).sort((a, b) => a - b);
  const counts = results.map((r) => r.counts_ms).sort((a, b) => a - b);
  const median = (l) => l[Math.floor(l.length / 2)];
  console.log(`open ${tables} tables: median ${median(drawn)} ms, best ${drawn[0]} ms, worst ${drawn.at(-1)} ms (target < ${targetMs} ms) ${drawn.at(-1) < targetMs ? "met" : "missed"}`);
  console.log(`row counts of ${tables} tables shown: median ${median(counts)} ms, worst ${counts.at(-1)} ms`);
  const afterAnswer = results.map((r) => r.counts_ms - r.last_answer_ms).sort((a, b) => a - b);
  console.log(`row counts drawn after the last answer: median ${median(afterAnswer)} ms, worst ${afterAnswer.at(-1)} ms`);
  console.log(`target row_counts_ms 300 ratio ${(median(counts) / 300).toFixed(3)}`);
  const perTable = results.some((r) => (r.stats.count_table_rows?.requests ?? 0) > 0);
  if (perTable) console.log("note: row counts fell back to one request per table");
  if (page.consoleErrors.length) console.log(`console errors: ${page.consoleErrors.join(" | ")}`);
  if (drawn.at(-1) >= targetMs) process.exitCode = 1;
} finally {
  await browser.close();
}
