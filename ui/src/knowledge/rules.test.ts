import { describe, expect, it } from "vitest";
import { buildFacts, canRetry, defaultPatchName, formatByteSize, initialMapping, mappingFor, mergeVerification, modelDisplayName, nextAlpha } from "./rules";
import type { VerifyRow } from "../api/knowledge";

describe("sizes and names", () => {
  it.each([
    [512, "0.5 KB"],
    [1048576, "1024.0 KB"],
    [1073741824, "1024.0 MB"],
    [1073741825, "1.0 GB"],
  ])("%d bytes", (n, text) => expect(formatByteSize(n)).toBe(text));

  it.each([
    ["D:\\models\\Llama-3.GGUF", "Llama-3"],
    ["/srv/m/qwen.vindex", "qwen"],
    ["/srv/m/.gguf", "model"],
    ["plain", "plain"],
  ])("%s", (p, name) => expect(modelDisplayName(p)).toBe(name));

  it("names a patch by the UTC date", () => {
    expect(defaultPatchName(new Date(Date.UTC(2026, 0, 5, 23, 30)))).toBe("znanje-2026-01-05");
  });
});

describe("facts of a result", () => {
  it("starts two columns on a fixed relation and three on a relation column", () => {
    expect(initialMapping(2)).toMatchObject({ entity: 0, relationSource: "fixed", target: 1 });
    expect(initialMapping(3)).toMatchObject({ entity: 0, relationSource: "column", relation: 1, target: 2 });
    const m = { ...initialMapping(3), entity: 2 };
    expect(mappingFor(1, m)).toBe(m);
    expect(mappingFor(2, { ...m, fixedRelation: "capital" })).toMatchObject({ entity: 0, relationSource: "fixed", target: 1, fixedRelation: "capital" });
  });

  it("needs a fixed relation and skips rows with an empty part", () => {
    const rows = [["France", "Paris"], [" Italy ", " Rome "], [null, "x"], ["Spain", "  "]];
    expect(buildFacts(rows, initialMapping(2))).toEqual([]);
    expect(buildFacts(rows, { ...initialMapping(2), fixedRelation: " capital " })).toEqual([
      { entity: "France", relation: "capital", target: "Paris" },
      { entity: "Italy", relation: "capital", target: "Rome" },
    ]);
    const three = [["a", "r", "b"], ["c", null, "d"]];
    expect(buildFacts(three, initialMapping(3))).toEqual([{ entity: "a", relation: "r", target: "b" }]);
  });

  it("stops at 1000 facts", () => {
    const rows = Array.from({ length: 2500 }, (_, i) => [`e${i}`, "r", `t${i}`]);
    const facts = buildFacts(rows, initialMapping(3));
    expect(facts.length).toBe(1000);
    expect(facts[999].entity).toBe("e999");
  });
});

describe("verification and retry", () => {
  const row = (entity: string, target: string, status: VerifyRow["status"]): VerifyRow => ({ entity, relation: "r", target, status, top_token: "", top_percent: 0 });

  it("replaces the first earlier row of the same entity and relation", () => {
    const old = [row("a", "x", "fail"), row("a", "y", "weak"), row("b", "z", "ok")];
    expect(mergeVerification(old, [row("a", "x", "ok"), row("c", "w", "weak")])).toEqual([row("a", "x", "ok"), row("a", "y", "weak"), row("b", "z", "ok"), row("c", "w", "weak")]);
    expect(mergeVerification(null, [row("a", "x", "ok")])).toEqual([row("a", "x", "ok")]);
  });

  it("raises alpha by 0.05 up to 0.30 and offers no retry there", () => {
    expect(nextAlpha(0.1)).toBe(0.15);
    expect(nextAlpha(nextAlpha(0.1))).toBe(0.2);
    expect(nextAlpha(0.28)).toBe(0.3);
    const weak = [row("a", "x", "weak")];
    expect(canRetry("done", "compose", weak, 0.2)).toBe(true);
    expect(canRetry("done", "compose", weak, 0.3)).toBe(false);
    expect(canRetry("done", "knn", weak, 0.1)).toBe(false);
    expect(canRetry("verify", "compose", weak, 0.1)).toBe(false);
    expect(canRetry("done", "compose", [row("a", "x", "ok")], 0.1)).toBe(false);
  });
});
