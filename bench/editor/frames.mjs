// Frame times of the SQL editor's result grid while scrolling a
// 1,000,000-row PostgreSQL result, in headless Chromium against the real
// program. Arguments: the program's address and the repository root.
import fs from "node:fs";
import path from "node:path";

const [address, root] = process.argv.slice(2);
const { servers, openEditor, millionRowFrames } = await import(path.join(root, "tests", "e2e", "editor_test.mjs"));
const { benchBrowser } = await import(path.join(root, "tests", "e2e", "pages.mjs"));

const pg = servers().postgres;
if (!pg) {
  console.error("QUORSQL_TEST_PG_* not set");
  process.exit(1);
}
const { browser, harness } = await benchBrowser(root, address);
const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
const { tab } = await openEditor(context, address, harness, pg);
const maxima = [];
for (let round = 1; round <= 3; round++) {
  const s = await millionRowFrames(tab);
  maxima.push(s.max_ms);
  console.log(`round ${round}: frames=${s.frames} p50=${s.p50_ms}ms p95=${s.p95_ms}ms max=${s.max_ms}ms over_50ms=${s.over_50ms} rows_loaded=${s.rows_loaded}`);
}
const worst = Math.max(...maxima);
console.log(`worst frame ${worst} ms (target: none over 50 ms) ${worst <= 50 ? "met" : "missed"}`);
// The same form as the other benchmarks' lines: each round's worst frame
// against the 50 ms target.
const sorted = [...maxima].sort((a, b) => a - b);
const load = fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const r = (v) => (v / 50).toFixed(3);
console.log(`target editor_worst_frame_ms 50 ratio ${r(sorted[Math.floor(sorted.length / 2)])} min=${r(sorted[0])} max=${r(worst)} rounds=${maxima.length} load="${load}"`);
await browser.close();
