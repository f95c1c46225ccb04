// Opens a MariaDB database of many tables in the sidebar tree of the real
// program, in headless Chromium, and times it from the click on the database
// row to the table list drawn (the rows in view, spacers for the rest) and to
// every count answered and shown on the drawn rows; then scrolls to the middle
// and the end and checks the rows drawn there show their counts at once. Also
// counts the back-end requests the expansion made and how many of each ran
// at once, times each count batch (sent, answered, drawn), the page's long
// tasks, and the same batches asked straight over the channel without the
// tree. Arguments: the program's address and the repository root.
import { readFileSync } from "node:fs";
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
const rounds = Number(process.env.QUORSQL_BENCH_SIDEBAR_ROUNDS || 3);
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
    // Main-thread time the page spent in tasks over 50 ms: drawing, mostly.
    window.__longTasks = [];
    try {
      new PerformanceObserver((l) => window.__longTasks.push(...l.getEntries().map((e) => ({ start: e.startTime, ms: e.duration })))).observe({ type: "longtask", buffered: true });
    } catch {}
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
        if (m.cmd) window.__ipcLog.push({ id: m.id, cmd: m.cmd, start: performance.now(), tables: m.args?.tables });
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
  const expandOnce = async () => {
    if ((await treeRow(page, D).locator(".tree-arrow").textContent()) === "▼") await treeRow(page, D).click();
    await page.waitForTimeout(300);
    return page.evaluate(
      ([D, n]) =>
        new Promise((resolve, reject) => {
          const row = document.querySelector(`[data-testid=database-tree] [data-node-id="${CSS.escape(D)}"]`);
          const tree = document.querySelector("[data-testid=database-tree]");
          const prefix = CSS.escape(`${D}::`);
          // A large group draws only the rows near the view: the list holds
          // all n tables when its drawn rows and its spacers add up to n.
          const drawnRows = () => tree.querySelectorAll(`.tree-table[data-node-id^="${prefix}"]`);
          const rows = () => {
            const shown = drawnRows();
            const win = shown[0]?.closest("[data-testid=tree-window]");
            if (!win || shown.length === 0) return shown.length;
            const h = shown[0].offsetHeight;
            const cs = getComputedStyle(win);
            return shown.length + Math.round((parseFloat(cs.paddingTop) + parseFloat(cs.paddingBottom)) / h);
          };
          // Every count request answered, and every drawn row shows its count.
          const countsShown = () => {
            const asked = window.__ipcLog.filter((e) => e.cmd === "get_table_row_counts").map((e) => e.id);
            const answered = new Set(window.__ipcLog.filter((e) => !e.cmd).map((e) => e.id));
            if (asked.length === 0 || !asked.every((id) => answered.has(id))) return 0;
            const shown = drawnRows();
            return tree.querySelectorAll(`.tree-table[data-node-id^="${prefix}"] .tree-count`).length === shown.length ? n : 0;
          };
          window.__ipcLog.length = 0;
          window.__longTasks.length = 0;
          // When each count appeared, recorded as the tree changes, so the
          // per-frame check stays two selector queries and does not itself
          // load the page.
          const countSeen = new Map();
          const seen = new MutationObserver((records) => {
            const now = performance.now();
            for (const r of records)
              for (const a of r.addedNodes)
                if (a.nodeType === 1 && a.classList.contains("tree-count")) countSeen.set(a.parentElement.getAttribute("data-node-id"), now);
          });
          seen.observe(tree, { childList: true, subtree: true });
          const t0 = performance.now();
          let drawn = null;
          row.click();
          const step = () => {
            const now = performance.now();
            const listed = drawn === null ? rows() : n;
            if (drawn === null && listed >= n) drawn = now - t0;
            if (drawn !== null) {
              const counted = countsShown();
              if (counted >= n) {
                seen.disconnect();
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
                const ends = new Map(window.__ipcLog.filter((e) => !e.cmd).map((e) => [e.id, e.end]));
                const batches = window.__ipcLog
                  .filter((e) => e.cmd === "get_table_row_counts")
                  .map((e) => ({
                    sent: Math.round(e.start - t0),
                    answered: Math.round((ends.get(e.id) ?? NaN) - t0),
                    // Only rows near the view are drawn: when the last of them showed its count.
                    drawn: Math.round(Math.max(...e.tables.map((t) => countSeen.get(`${D}::${t}`) ?? -Infinity)) - t0),
                    tables: e.tables.length,
                  }));
                const long = window.__longTasks.filter((l) => l.start >= t0);
                const longMs = Math.round(long.reduce((a, l) => a + l.ms, 0));
                return resolve({ drawn_ms: Math.round(drawn), counts_ms: Math.round(now - t0), last_answer_ms: Math.round(lastAnswer - t0), rows: listed, stats, batches, long_tasks: long.length, long_ms: longMs });
              }
            }
            if (now - t0 > 60000) return reject(new Error(`after 60 s: ${listed} rows drawn`));
            requestAnimationFrame(step);
          };
          requestAnimationFrame(step);
        }),
      [D, tables],
    );
  };
  // Rows drawn later, as the user scrolls, show their counts in the same frame.
  const scrolledCounts = () =>
    page.evaluate(async (D) => {
      const view = document.querySelector("[data-testid=database-tree] .tree-scroll");
      const prefix = CSS.escape(`${D}::`);
      const out = [];
      for (const at of [0.5, 1]) {
        view.scrollTop = (view.scrollHeight - view.clientHeight) * at;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const shown = view.querySelectorAll(`.tree-table[data-node-id^="${prefix}"]`);
        out.push({ at, rows: shown.length, counted: view.querySelectorAll(`.tree-table[data-node-id^="${prefix}"] .tree-count`).length });
      }
      view.scrollTop = 0;
      return out;
    }, D);
  for (let round = 1; round <= rounds; round++) {
    const r = await expandOnce();
    results.push(r);
    for (const c of await scrolledCounts()) {
      if (c.rows === 0 || c.counted !== c.rows) throw new Error(`scrolled to ${c.at * 100} %: ${c.counted} of ${c.rows} drawn rows show a count`);
    }
    const req = Object.entries(r.stats)
      .map(([cmd, s]) => `${cmd}=${s.requests} (at most ${s.most_at_once} at once)`)
      .join(", ");
    console.log(`round ${round}: ${r.rows} table rows drawn in ${r.drawn_ms} ms, all row counts shown in ${r.counts_ms} ms (last count answered at ${r.last_answer_ms} ms); requests: ${req}; long tasks ${r.long_tasks}, ${r.long_ms} ms`);
    for (const b of r.batches) {
      const drawn = Number.isFinite(b.drawn) ? `in the tree ${b.drawn} ms (${b.drawn - b.answered} ms after)` : "none of its rows in view";
      console.log(`  batch of ${b.tables}: sent ${b.sent} ms, answered ${b.answered} ms (${b.answered - b.sent} ms), ${drawn}`);
    }
  }
  const sorted = (l) => [...l].sort((a, b) => a - b);
  const median = (l) => sorted(l)[Math.floor(l.length / 2)];
  const spread = (l) => `min ${sorted(l)[0]} ms, median ${median(l)} ms, max ${sorted(l).at(-1)} ms`;
  const drawn = results.map((r) => r.drawn_ms);
  const counts = results.map((r) => r.counts_ms);
  console.log(`open ${tables} tables: ${spread(drawn)} (target < ${targetMs} ms) ${Math.max(...drawn) < targetMs ? "met" : "missed"}`);
  console.log(`row counts of ${tables} tables shown: ${spread(counts)} (target < 300 ms) ${median(counts) < 300 ? "met" : "missed"} at the median`);
  console.log(`row counts drawn after the last answer: ${spread(results.map((r) => r.counts_ms - r.last_answer_ms))}`);
  console.log(`page long tasks during the expansion: ${spread(results.map((r) => r.long_ms))}`);
  const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  console.log(`target row_counts_ms 300 ratio ${(median(counts) / 300).toFixed(3)} load="${load}"`);

  // QUORSQL_BENCH_SIDEBAR_TRACE=1: one more expansion under the browser's
  // tracing, and where the page's main thread spent it, by event name
  // (nested events count in their own name and in their parent's).
  if (process.env.QUORSQL_BENCH_SIDEBAR_TRACE) {
    const cdp = await context.newCDPSession(page);
    const events = [];
    cdp.on("Tracing.dataCollected", (d) => events.push(...d.value));
    const done = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
    await cdp.send("Tracing.start", { categories: "devtools.timeline,disabled-by-default-devtools.timeline,v8.execute,blink", transferMode: "ReportEvents" });
    await cdp.send("Profiler.start");
    const r = await expandOnce();
    const { profile } = await cdp.send("Profiler.stop");
    await cdp.send("Tracing.end");
    await done;
    // Script time by function (self time from the sampling profile).
    const self = new Map();
    const dt = profile.timeDeltas ?? [];
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    profile.samples.forEach((id, i) => {
      const f = byId.get(id).callFrame;
      const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
      self.set(key, (self.get(key) ?? 0) + (dt[i + 1] ?? 0) / 1000);
    });
    console.log("script self time by function (ms):");
    for (const [k, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 14)) console.log(`  ${k}: ${Math.round(ms)}`);
    const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain" && events.some((x) => x.pid === e.pid && x.name === "FunctionCall"));
    const byName = new Map();
    for (const e of events) if (main && e.pid === main.pid && e.tid === main.tid && e.ph === "X" && e.dur) byName.set(e.name, (byName.get(e.name) ?? 0) + e.dur / 1000);
    // The longest tasks in time order, each with what ran inside it.
    const mine = main ? events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X" && e.dur) : [];
    const tasks = mine.filter((e) => /RunTask$/.test(e.name)).sort((a, b) => b.dur - a.dur).slice(0, 12).sort((a, b) => a.ts - b.ts);
    const first = tasks.length ? Math.min(...mine.map((e) => e.ts)) : 0;
    console.log("longest main-thread tasks of the traced round:");
    for (const t of tasks) {
      const inner = new Map();
      for (const e of mine) if (e !== t && e.ts >= t.ts && e.ts + e.dur <= t.ts + t.dur && ["FunctionCall", "TimerFire", "EventDispatch", "RunMicrotasks", "Layout", "UpdateLayoutTree", "Paint", "MinorGC", "MajorGC"].includes(e.name)) inner.set(e.name, (inner.get(e.name) ?? 0) + e.dur / 1000);
      console.log(`  at ${Math.round((t.ts - first) / 1000)} ms: ${Math.round(t.dur / 1000)} ms (${[...inner].map(([k, v]) => `${k} ${Math.round(v)}`).join(", ")})`);
    }
    console.log(`traced round: counts shown in ${r.counts_ms} ms; main thread by event (ms):`);
    for (const [name, ms] of [...byName].sort((a, b) => b[1] - a[1]).slice(0, 14)) console.log(`  ${name}: ${Math.round(ms)}`);
  }

  // The same batches straight over the channel, no tree: what the back end
  // and the transport cost. One request for all tables, the batches one
  // after another, and the batches in the tree's lanes.
  const names = Array.from({ length: tables }, (_, i) => `t${String(i + 1).padStart(4, "0")}`);
  const dbConn = { ...conn, database };
  // The tree's own split: three batches at once for a database of this size.
  const waveSize = Math.min(1000, Math.max(200, Math.ceil(tables / 3)));
  const direct = await setup.evaluate(
    async ([conn, names, rounds, size]) => {
      const ask = (tables) => QuorIpc.invoke("get_table_row_counts", { conn, database: conn.database, tables });
      const batches = [];
      for (let i = 0; i < names.length; i += 200) batches.push(names.slice(i, i + 200));
      const wave = [];
      for (let i = 0; i < names.length; i += size) wave.push(names.slice(i, i + size));
      const out = { all: [], batch: [], sequential: [], lanes: [], wave: [] };
      await ask(names);
      for (let r = 0; r < rounds; r++) {
        let t = performance.now();
        const all = await ask(names);
        out.all.push(performance.now() - t);
        if (Object.keys(all).length !== names.length) throw new Error(`one request answered ${Object.keys(all).length} counts`);
        t = performance.now();
        for (const b of batches) {
          const s = performance.now();
          await ask(b);
          out.batch.push(performance.now() - s);
        }
        out.sequential.push(performance.now() - t);
        t = performance.now();
        let next = 0;
        const lane = async () => {
          while (next < batches.length) await ask(batches[next++]);
        };
        await Promise.all([lane(), lane(), lane()]);
        out.lanes.push(performance.now() - t);
        t = performance.now();
        next = 0;
        const waveLane = async () => {
          while (next < wave.length) await ask(wave[next++]);
        };
        await Promise.all([waveLane(), waveLane(), waveLane()]);
        out.wave.push(performance.now() - t);
      }
      return out;
    },
    [dbConn, names, rounds, waveSize],
  );
  const ms = (l) => l.map((v) => Math.round(v * 10) / 10);
  console.log(`channel only, one request of ${tables} tables: ${spread(ms(direct.all))}`);
  console.log(`channel only, one batch of 200: ${spread(ms(direct.batch))}`);
  console.log(`channel only, ${Math.ceil(tables / 200)} batches one after another: ${spread(ms(direct.sequential))}`);
  console.log(`channel only, ${Math.ceil(tables / 200)} batches in 3 lanes: ${spread(ms(direct.lanes))}`);
  console.log(`channel only, the tree's batches (${waveSize} tables each) in 3 lanes: ${spread(ms(direct.wave))}`);
  const perTable = results.some((r) => (r.stats.count_table_rows?.requests ?? 0) > 0);
  if (perTable) console.log("note: row counts fell back to one request per table");
  if (page.consoleErrors.length) console.log(`console errors: ${page.consoleErrors.join(" | ")}`);
  if (Math.max(...drawn) >= targetMs) process.exitCode = 1;
} finally {
  await browser.close();
}
