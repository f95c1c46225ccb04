// A large CSV through the import wizard in headless Chromium against the real
// program: seconds, the page's memory over its idle state, and the rows on
// the server against the file's. Arguments: the program's address, the
// repository root, the CSV (its ".counts" beside it: rows, sum of ids,
// bytes) and the engine (postgres or mariadb).
import fs from "node:fs";
import path from "node:path";

const [address, root, csv, engine] = process.argv.slice(2);
const { benchBrowser, openWorkspace, serverProfiles } = await import(path.join(root, "tests", "e2e", "pages.mjs"));
const { importThroughWizard } = await import(path.join(root, "tests", "e2e", "importpieces_test.mjs"));

const server = serverProfiles()[engine];
if (!server) {
  console.error(`no test server for ${engine} (QUORSQL_TEST_* not set)`);
  process.exit(1);
}
const [rows, idSum, bytes] = fs.readFileSync(`${csv}.counts`, "utf8").trim().split(" ");
const conn = { ...server, id: "bench-bigimport", name: "Big import bench" };
const table = "bench_bigimport";

const { browser, harness } = await benchBrowser(root, address);
const own = await browser.newContext({ bypassCSP: true });
const h = await harness(own);
const run = (sql) => h.evaluate(([conn, sql]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql }), [conn, sql]);
await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
await run(`DROP TABLE IF EXISTS ${table}`);

// The renderers' resident memory, from the processes Chromium names.
const cdp = await browser.newBrowserCDPSession();
async function rendererKb() {
  const { processInfo } = await cdp.send("SystemInfo.getProcessInfo");
  let kb = 0;
  for (const p of processInfo.filter((p) => p.type === "renderer")) {
    try {
      kb += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p.id}/status`, "utf8"))[1]);
    } catch {
      // a renderer that ended between the list and the read holds nothing
    }
  }
  return kb;
}

const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
const page = await openWorkspace(context, address, conn.name);
await page.getByTestId("database-tree").getByTestId("tree-row").filter({ hasText: conn.database }).first().waitFor({ timeout: 10000 });
await page.waitForTimeout(2000);
const pageCdp = await context.newCDPSession(page);
const heapMb = async () => (await pageCdp.send("Runtime.getHeapUsage")).totalSize / 1048576;
const idleKb = await rendererKb();
const idleHeap = await heapMb();
let peakKb = idleKb;
let peakHeap = idleHeap;
let sampling = true;
const sampler = (async () => {
  while (sampling) {
    peakKb = Math.max(peakKb, await rendererKb());
    peakHeap = Math.max(peakHeap, await heapMb().catch(() => 0));
    await new Promise((r) => setTimeout(r, 200));
  }
})();
let lastProgress = "";
const t0 = Date.now();
const out = await importThroughWizard(page, conn.database, csv, table, {
  timeout: 6 * 3600 * 1000,
  onProgress: (p) => {
    lastProgress = p;
  },
});
const seconds = (Date.now() - t0) / 1000;
sampling = false;
await sampler;

const got = (await run(`SELECT COUNT(*), SUM(id) FROM ${table}`)).rows[0].map(String);
const equal = got[0] === rows && got[1] === idSum;
const overMb = (peakKb - idleKb) / 1024;
console.log(`bigimport engine=${engine} file_mb=${(Number(bytes) / 1e6).toFixed(0)} rows=${rows} seconds=${seconds.toFixed(1)} errors=${out.errors.length} last_progress="${lastProgress}"`);
console.log(`bigimport page_idle_mb=${(idleKb / 1024).toFixed(1)} page_peak_mb=${(peakKb / 1024).toFixed(1)} js_heap_idle_mb=${idleHeap.toFixed(1)} js_heap_peak_mb=${peakHeap.toFixed(1)} rows_on_server=${got[0]} sum_ids=${got[1]} rows_equal=${equal ? "yes" : "no"}`);
for (const e of out.errors.slice(0, 5)) console.log(`bigimport error: ${e}`);
const load = fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
console.log(`target page_over_idle_mb 150 ratio ${(overMb / 150).toFixed(3)} over_idle_mb=${overMb.toFixed(1)} load="${load}"`);
await run(`DROP TABLE IF EXISTS ${table}`);
await browser.close();
process.exit(equal && out.errors.length === 0 ? 0 : 1);
