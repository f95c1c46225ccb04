// The SQL editor's result grid over a 1,000,000 × 10 MariaDB result, in
// headless Chromium against the real program: the time from Ctrl+End to the
// last row drawn (each round starts with the last page let go), and the
// page's memory (its renderer's PSS, and its JS heap) after the first page
// and after scrolling through every row. Arguments: the program's address
// and the repository root.
import fs from "node:fs";
import path from "node:path";

const [address, root] = process.argv.slice(2);
const { servers, openEditor, setText, runAndWait } = await import(path.join(root, "tests", "e2e", "editor_test.mjs"));
const { benchBrowser } = await import(path.join(root, "tests", "e2e", "pages.mjs"));

const ROUNDS = Number(process.env.QUORSQL_BENCH_RUNS || 3);
const TOTAL = 1000000;
const SQL =
  "SELECT seq, seq * 2 AS twice, CONCAT('row ', seq) AS label, MD5(seq) AS digest, seq % 7 AS weekday, " +
  "DATE_ADD('2020-01-01', INTERVAL seq SECOND) AS at, seq / 3 AS third, HEX(seq) AS hex, REVERSE(seq) AS back, " +
  "CONCAT('x', seq, 'y') AS wrapped FROM seq_1_to_1000000";

const my = servers().mariadb;
if (!my) {
  console.error("QUORSQL_TEST_MYSQL_* not set");
  process.exit(1);
}
const { browser, harness } = await benchBrowser(root, address);
const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
const { page, tab, setup } = await openEditor(context, address, harness, my);
// Only the editor's page is left to weigh.
await setup.context().close();
const cdp = await context.newCDPSession(page);
await cdp.send("Performance.enable");
const heapMb = async () => {
  await cdp.send("HeapProfiler.collectGarbage");
  const { metrics } = await cdp.send("Performance.getMetrics");
  const used = metrics.find((m) => m.name === "JSHeapUsedSize").value;
  const nodes = metrics.find((m) => m.name === "Nodes").value;
  return { mb: used / 1048576, nodes, pss: rendererPssMb(), renderers: rendererPids().length };
};

// The renderer processes of this benchmark's browser.
function rendererPids() {
  const parent = new Map();
  const renderers = [];
  for (const d of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, "utf8");
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
      if (fs.readFileSync(`/proc/${d}/cmdline`, "utf8").includes("--type=renderer")) renderers.push(Number(d));
    } catch {
      // The process ended meanwhile.
    }
  }
  const ours = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === process.pid) return true;
    return false;
  };
  return renderers.filter(ours);
}

// The proportional set size of the editor page's renderer, in MB: the
// largest of them (the others are spare or closing renderers of a few MB
// to a few tens, which come and go).
function rendererPssMb() {
  let most = 0;
  for (const pid of rendererPids()) {
    try {
      const m = /^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
      if (m) most = Math.max(most, Number(m[1]));
    } catch {
      // The process ended meanwhile.
    }
  }
  return most / 1024;
}

await setText(tab, SQL);
const ran = Date.now();
await runAndWait(tab, 600000);
console.log(`run: ${((Date.now() - ran) / 1000).toFixed(1)} s until the first page was shown`);
const scroller = tab.getByTestId("sql-grid-scroll");
await tab.locator('tr[data-row="0"]').waitFor();
await tab.locator('tr[data-row="0"] td').nth(1).click();
const first = await heapMb();

// Drags the scroll bar in the page to where row `key` is at the top (the
// range is stretched over the rows: the bar's fraction is the row's) and
// waits there until the rows in view are drawn.
const visit = (keys) =>
  scroller.evaluate(
    async (el, [keys, total]) => {
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      // Drawn: no placeholder left, and the first row drawn is the one
      // OVERSCAN rows above the view's (within the stretch's rounding).
      const drawn = (key) => {
        const first = el.querySelector("tbody tr[data-row]");
        return first && !el.querySelector("tbody tr[data-wait]") && Math.abs(Number(first.dataset.row) - Math.max(0, key - 20)) <= 40;
      };
      for (const key of keys) {
        el.scrollTop = (key / total) * (el.scrollHeight - el.clientHeight);
        const t0 = performance.now();
        await frame();
        while (!drawn(Math.min(key, total - 1))) {
          if (performance.now() - t0 > 10000) throw new Error(`rows near ${key} not drawn`);
          await frame();
        }
      }
    },
    [keys, TOTAL],
  );

// One round: let the last page go (a walk through the middle), back to the
// top, then Ctrl+End timed in the page until the last row's cells are drawn.
const ctrlEnd = async (round) => {
  await visit(Array.from({ length: 10 }, (_, i) => 100000 + round * 50000 + i * 500));
  await page.keyboard.press("Control+Home");
  await tab.locator('tr[data-row="0"]').waitFor();
  return scroller.evaluate(
    (el, last) =>
      new Promise((resolve, reject) => {
        let waited = false;
        const t0 = performance.now();
        el.dispatchEvent(new KeyboardEvent("keydown", { key: "End", code: "End", ctrlKey: true, bubbles: true, cancelable: true }));
        const poll = () => {
          const tr = el.querySelector(`tr[data-row="${last}"]`);
          if (el.querySelector(`tr[data-wait="${last}"]`)) waited = true;
          if (tr && tr.querySelectorAll("td")[1]?.textContent === String(last + 1)) resolve({ ms: performance.now() - t0, waited });
          else if (performance.now() - t0 > 10000) reject(new Error("last row not drawn"));
          else requestAnimationFrame(poll);
        };
        poll();
      }),
    TOTAL - 1,
  );
};

const times = [];
for (let round = 1; round <= ROUNDS; round++) {
  const r = await ctrlEnd(round);
  times.push(r.ms);
  console.log(`round ${round}: ctrl_end_to_last_row=${r.ms.toFixed(1)}ms fetched=${r.waited ? "yes" : "no (page was held)"}`);
}

// Every row: a step of one page at a time passes each page through the window.
const walked = Date.now();
const keys = [];
for (let key = 0; key < TOTAL; key += 500) keys.push(key);
keys.push(TOTAL);
// The page's memory on the way, to tell a plateau from a leak.
const quarter = Math.ceil(keys.length / 4);
const along = [];
for (let i = 0; i < keys.length; i += quarter) {
  await visit(keys.slice(i, i + quarter));
  along.push((await heapMb()).pss.toFixed(1));
}
console.log(`page pss_mb after each quarter of the rows: ${along.join(" ")}`);
const walkS = (Date.now() - walked) / 1000;
const after = await heapMb();
const held = Number(await scroller.getAttribute("data-loaded"));
const growth = after.mb - first.mb;
const pssGrowth = after.pss - first.pss;
console.log(
  `resultgrid_memory first_page_heap_mb=${first.mb.toFixed(1)} after_every_row_heap_mb=${after.mb.toFixed(1)} heap_growth_mb=${growth.toFixed(1)} ` +
    `first_page_pss_mb=${first.pss.toFixed(1)} after_every_row_pss_mb=${after.pss.toFixed(1)} pss_growth_mb=${pssGrowth.toFixed(1)} ` +
    `renderers=${first.renderers}/${after.renderers} dom_nodes=${first.nodes}/${after.nodes} rows_held=${held} walk_s=${walkS.toFixed(1)} steps=${keys.length}`,
);

const load = fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const sorted = [...times].sort((a, b) => a - b);
const med = sorted[Math.floor(sorted.length / 2)];
const r3 = (v, target) => (v / target).toFixed(3);
console.log(`ctrl+end to last row: median ${med.toFixed(1)} ms (target: within 300 ms) ${sorted[sorted.length - 1] <= 300 ? "met" : "missed"}`);
console.log(`target resultgrid_ctrl_end_ms 300 ratio ${r3(med, 300)} min=${r3(sorted[0], 300)} max=${r3(sorted[sorted.length - 1], 300)} rounds=${times.length} load="${load}"`);
console.log(`page memory growth after every row: ${pssGrowth.toFixed(1)} MB PSS, ${growth.toFixed(1)} MB JS heap (target: within 50 MB) ${pssGrowth <= 50 ? "met" : "missed"}`);
console.log(`target resultgrid_page_growth_mb 50 ratio ${r3(Math.max(0, pssGrowth), 50)} rounds=1 load="${load}"`);
console.log(`target resultgrid_heap_growth_mb 50 ratio ${r3(Math.max(0, growth), 50)} rounds=1 load="${load}"`);
await browser.close();
process.exit(sorted[sorted.length - 1] <= 300 && pssGrowth <= 50 ? 0 : 1);
