// Every slot a text carries is one its callers fill, in every language: the
// callers are read from the sources, so a translation or a caller that
// drifts from the other fails here instead of showing "{name}" on screen.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { COUNTED_KEYS } from "./chrome";
import { slotsOf, type TextKey, WRITTEN } from ".";

const SRC = resolve(__dirname, "..");
const KEYS = new Set<string>(Object.keys(WRITTEN));
const slotSet = (key: string) => new Set((WRITTEN[key as TextKey] as readonly string[]).flatMap((text) => slotsOf(text)));
const sorted = (s: Iterable<string>) => [...s].sort();

// Callers that fill a text chosen at run time, from a table or from what the
// back end sends: the keys they may pick and the slots they fill.
const RUN_TIME_FILLS: [where: string, keys: string[], slots: string[]][] = [
  ["transfer phases (transferwizard/rules.ts phaseText)", ["dtPhIndexesOnly", "dtPhCreatingForeignKey", "dtPhRestoringAutoInc", "dtPhCreatingTrigger"], ["detail"]],
  ["transfer index and key results (transferwizard/ResultsBox.tsx)", ["dtIdxResult", "dtFkResult"], ["created"]],
  ["drop prompts of the tree (sidebar/actions.ts)", ["ctxConfirmTruncate", "ctxConfirmEmpty", "ctxConfirmDrop"], ["name"]],
  ["counts of the tree's menus and prompts (sidebar/menuRules.ts fillCount)", ["ctxConfirmDropAll", "ctxDropSelectedTables", "ctxConfirmDropSelected", "ctxTruncateSelected", "ctxEmptySelected", "ctxConfirmTruncateSelected", "ctxConfirmEmptySelected", "ctxCopySelectedTables", "ctxDuplicateSelected", "ctxCopySelectedDdl", "ctxDropSelectedViews", "ctxCopySelectedSql", "ctxDeleteSelectedQueries"], ["n"]],
  ["schema notes of the tree (sidebar/treeRules.ts)", ["treeSchemaEmpty"], ["schema", "others"]],
  ["schema notes of the tree (sidebar/treeRules.ts)", ["treeNoSchema"], ["others"]],
  ["key checks of a grid save (grid/save.ts)", ["pkEmpty"], ["column", "row"]],
  ["key checks of a grid save (grid/save.ts)", ["pkDupOnPage", "pkDupInDb"], ["value", "column"]],
  ["key checks of a grid save (grid/save.ts)", ["pkNoKeyNullDelete"], ["row"]],
  ["the AI context headings (ai/rules.ts withCount)", ["aiPanelSchemaLabel", "aiPanelSampleLabel"], ["n"]],
  ["the back end's own sentences (shell/errorText.ts)", ["impMadeTableRemoved", "impCancelledRemoved"], ["table"]],
  ["the back end's own sentences (shell/errorText.ts)", ["impCancelledKept"], ["n"]],
  ["the import's parse errors, with the back end's names (importwizard/state.ts)", ["impErrFieldCount"], ["line", "found", "expected"]],
  ["the import's parse errors (importwizard/state.ts)", ["impErrXmlElement"], ["tag"]],
  ["the database properties and rename screens (dbprops/rules.ts)", ["dbPropSummary"], ["tables", "fields", "convert"]],
  ["the database properties and rename screens (dbprops/rules.ts)", ["rdbPlan"], ["tables", "views", "triggers", "routines", "events", "accounts"]],
  ["the connection test's refusal (connections/editorRules.ts)", ["fbConnRefused"], ["address"]],
];

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) && !e.name.endsWith(".d.ts") ? [path] : [];
  });
}

// The arguments of the call whose "(" is at `open`, split at the top level.
function callArguments(text: string, open: number): string[] {
  const args: string[] = [];
  let depth = 0;
  let start = open + 1;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (c === '"' || c === "'" || c === "`") {
      // Strings are skipped whole; a template's ${} holds no call we read.
      for (i++; i < text.length && text[i] !== c; i++) if (text[i] === "\\") i++;
      continue;
    }
    if (c === "(" || c === "[" || c === "{") depth++;
    else if (c === ")" || c === "]" || c === "}") {
      depth--;
      if (depth === 0) {
        args.push(text.slice(start, i).trim());
        return args;
      }
    } else if (c === "," && depth === 1) {
      args.push(text.slice(start, i).trim());
      start = i + 1;
    }
  }
  throw new Error(`unclosed call at ${open}`);
}

// The names an object literal sets at its top level: "{ n, path: p }" sets n and path.
function literalNames(literal: string): string[] | null {
  if (!literal.startsWith("{")) return null;
  const inner = `(${literal.slice(1, -1)})`;
  return callArguments(inner, 0)
    .filter((part) => part !== "")
    .map((part) => /^([A-Za-z_]\w*)\s*(?::|$)/.exec(part)?.[1] ?? `?${part}`);
}

interface Call {
  file: string;
  keys: string[];
  names: string[];
  counted: boolean;
}

// Every fill() whose values are an object literal, with the text keys its text names.
function fillCalls(): Call[] {
  const calls: Call[] = [];
  for (const path of sources(SRC)) {
    const text = readFileSync(path, "utf8");
    for (const m of text.matchAll(/(?<![\w.])fill\(/g)) {
      const [textArg, values] = callArguments(text, m.index + m[0].length - 1);
      const names = values === undefined ? null : literalNames(values);
      if (names === null) continue;
      const keys = [...textArg.matchAll(/\b(?:t|m)\.([A-Za-z]\w*)|"(\w+)"/g)].map((k) => k[1] ?? k[2]).filter((k) => KEYS.has(k));
      calls.push({ file: relative(SRC, path), keys, names, counted: /\b(?:plural|pluralForm|count)\(/.test(textArg) });
    }
  }
  return calls;
}

describe("text slots", () => {
  const calls = fillCalls();

  it("are named, one form for every text", () => {
    for (const [key, row] of Object.entries(WRITTEN)) {
      for (const text of row as readonly string[]) {
        // Braces stand only around a slot's name.
        expect(text.replace(/\{[a-z]+\}/g, ""), `${key}: ${text}`).not.toMatch(/[{}]/);
      }
    }
  });

  it("are all filled by every caller that fills the text by its key, and no caller fills a slot the text lacks", () => {
    expect(calls.length).toBeGreaterThan(100);
    for (const call of calls) {
      for (const key of call.keys) {
        const filled = new Set(call.names);
        if (call.counted) filled.add("n");
        expect(sorted(filled), `${call.file}: ${key}`).toEqual(sorted(slotSet(key)));
      }
    }
  });

  it("of texts filled by a key chosen at run time are the ones those callers fill", () => {
    for (const [where, keys, slots] of RUN_TIME_FILLS) {
      for (const key of keys) expect(sorted(slotSet(key)), `${where}: ${key}`).toEqual(sorted(slots));
    }
  });

  it("of every text have a caller that fills them", () => {
    const reached = new Set<string>([...calls.flatMap((c) => c.keys), ...RUN_TIME_FILLS.flatMap(([, keys]) => keys)]);
    // A counted text whose one slot is its count is filled by plural().
    const unfilled = [...KEYS].filter((key) => slotSet(key).size > 0 && !reached.has(key) && !(COUNTED_KEYS.has(key) && sorted(slotSet(key)).join() === "n"));
    expect(unfilled).toEqual([]);
  });
});
