// Where the page's JS heap goes, in headless Chromium against the real
// program in browser mode: a heap snapshot idle at the connection manager
// and one after a SQL editor holds the benchmark table's 1,000,000-row
// result, each summed by what the objects are (constructor or kind) and by
// the script whose code made the closures. Arguments: the program's
// address and the repository root. Needs the testenv's QUORSQL_TEST_MYSQL_*
// variables and quorsql_bench.bench_rows. Prints "heap stage=<s> used_mb="
// lines and, per stage, the largest groups.
import path from "node:path";

const [address, root] = process.argv.slice(2);
const { setText, runAndWait } = await import(path.join(root, "tests", "e2e", "editor_test.mjs"));
const { benchBrowser, serverProfiles, startScreen } = await import(path.join(root, "tests", "e2e", "pages.mjs"));
const db = process.env.QUORSQL_BENCH_DATABASE || "quorsql_bench";
const table = process.env.QUORSQL_BENCH_TABLE || "bench_rows";
const top = Number(process.env.QUORSQL_BENCH_HEAP_TOP || 25);
const my = serverProfiles().mariadb;
if (!my) {
  console.error("QUORSQL_TEST_MYSQL_* not set");
  process.exit(1);
}
const conn = { ...my, id: "bench-heap", name: "Heap bench", database: db };

// The snapshot's nodes summed by name (objects by constructor, strings,
// code and the like by kind) and by the script of each closure's code.
function summary(snapshot) {
  const meta = snapshot.snapshot.meta;
  const fields = meta.node_fields;
  const types = meta.node_types[0];
  const width = fields.length;
  const at = (f) => fields.indexOf(f);
  const [fType, fName, fSize, fId] = [at("type"), at("name"), at("self_size"), at("id")];
  const nodes = snapshot.nodes;
  const strings = snapshot.strings;
  const byName = new Map();
  let total = 0;
  for (let i = 0; i < nodes.length; i += width) {
    const type = types[nodes[i + fType]];
    const size = nodes[i + fSize];
    total += size;
    const key = type === "object" || type === "closure" ? `${type} ${strings[nodes[i + fName]]}` : type;
    byName.set(key, (byName.get(key) ?? 0) + size);
  }
  // Closures by the script their code is in.
  const byScript = new Map();
  const lw = meta.location_fields?.length ?? 0;
  if (lw && snapshot.locations?.length) {
    const idIndex = new Map();
    for (let i = 0; i < nodes.length; i += width) idIndex.set(nodes[i + fId], i);
    const fIndex = meta.location_fields.indexOf("object_index");
    const fScript = meta.location_fields.indexOf("script_id");
    for (let k = 0; k < snapshot.locations.length; k += lw) {
      const i = snapshot.locations[k + fIndex];
      const key = `script ${snapshot.locations[k + fScript]}`;
      byScript.set(key, (byScript.get(key) ?? 0) + nodes[i + fSize]);
    }
  }
  return { total, byName, byScript };
}

async function take(cdp) {
  const chunks = [];
  const on = (e) => chunks.push(e.chunk);
  cdp.on("HeapProfiler.addHeapSnapshotChunk", on);
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false, captureNumericValue: false });
  cdp.off("HeapProfiler.addHeapSnapshotChunk", on);
  return JSON.parse(chunks.join(""));
}

async function report(cdp, stage) {
  const { usedSize, totalSize } = await cdp.send("Runtime.getHeapUsage");
  const s = summary(await take(cdp));
  console.log(`heap stage=${stage} used_mb=${(usedSize / 1048576).toFixed(1)} total_mb=${(totalSize / 1048576).toFixed(1)} snapshot_mb=${(s.total / 1048576).toFixed(1)}`);
  const show = (m) =>
    [...m]
      .sort((a, b) => b[1] - a[1])
      .slice(0, top)
      .map(([k, v]) => `  ${(v / 1024).toFixed(0).padStart(7)} KB ${k}`)
      .join("\n");
  console.log(show(s.byName));
  if (s.byScript.size) console.log("  closures by script:\n" + show(new Map([...s.byScript].map(([k, v]) => [scriptNames.get(k.slice(7)) ?? k, v]))));
}

const scriptNames = new Map();
const { browser, harness } = await benchBrowser(root, address);
try {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  const setup = await harness(await browser.newContext({ bypassCSP: true }));
  await setup.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
  await setup.context().close();
  const page = await startScreen(context, address);
  const cdp = await context.newCDPSession(page);
  cdp.on("Debugger.scriptParsed", (e) => scriptNames.set(e.scriptId, e.url.replace(/^.*\/assets\//, "")));
  await cdp.send("Debugger.enable");
  await page.getByTestId("conn-card").filter({ hasText: conn.name }).waitFor();
  await report(cdp, "idle");
  await page.getByTestId("conn-card").filter({ hasText: conn.name }).click();
  await page.getByTestId("workspace").waitFor();
  await page.getByTestId("tb-new-query").click();
  const tab = page.getByTestId("sql-editor-tab").last();
  await tab.waitFor();
  await report(cdp, "editor");
  await setText(tab, `SELECT * FROM ${db}.${table}`);
  await runAndWait(tab, 600000);
  await tab.locator('tr[data-row="0"]').waitFor();
  await report(cdp, "result");
} finally {
  await browser.close();
}
