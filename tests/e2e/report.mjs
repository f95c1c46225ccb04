// The browser workers' results as one report: every test's line in the order
// the tests are registered, then the failures' full text together (only the
// end of a long log may be kept), the ten slowest, and the counts as
// "RESULT passed=N failed=N". Arguments: the workers' results.jsonl files.
import { existsSync, readFileSync } from "node:fs";

const results = process.argv
  .slice(2)
  .filter((f) => existsSync(f))
  .flatMap((f) => readFileSync(f, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)))
  .sort((a, b) => a.index - b.index);
const secs = (r) => `${(r.ms / 1000).toFixed(1)} s`;
for (const r of results) console.log(`${r.error === null ? "ok  " : "FAIL"} ${r.name} (${secs(r)}, worker ${r.worker})`);
const failures = results.filter((r) => r.error !== null);
if (failures.length) {
  console.log(`\n${failures.length} failed:`);
  for (const r of failures) console.log(`FAIL ${r.name} (${secs(r)}, worker ${r.worker})\n     ${r.error.split("\n").join("\n     ")}`);
}
console.log("\nslowest browser tests:");
for (const r of [...results].sort((a, b) => b.ms - a.ms).slice(0, 10)) console.log(`  ${secs(r).padStart(8)}  ${r.name}`);
console.log(`RESULT passed=${results.length - failures.length} failed=${failures.length}`);
