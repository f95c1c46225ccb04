import { describe, expect, it } from "vitest";
import { COUNTED_KEYS } from "./chrome";
import { plural } from "./plural";
import { fill, LANGUAGES, slotsOf, tableOf, TEXT_GROUPS, TEXT_KEYS, textsFor, UI_TEXTS, WRITTEN } from ".";

const EN = LANGUAGES.indexOf("en");

describe("text table", () => {
  it("has unique keys and every language maps all of them to a non-empty text", () => {
    expect(new Set(TEXT_KEYS).size).toBe(TEXT_KEYS.length);
    for (const lang of LANGUAGES) {
      const table = UI_TEXTS[lang];
      expect(Object.keys(table).sort()).toEqual([...TEXT_KEYS].sort());
      for (const key of TEXT_KEYS) expect(table[key], `${lang}.${key}`).not.toBe("");
    }
  });

  it("no key is written in two screen groups", () => {
    const groupsOf = new Map<string, string[]>();
    for (const [group, rows] of Object.entries(TEXT_GROUPS)) {
      for (const key of Object.keys(rows)) groupsOf.set(key, [...(groupsOf.get(key) ?? []), group]);
    }
    expect([...groupsOf].filter(([, groups]) => groups.length > 1)).toEqual([]);
    expect(groupsOf.size).toBe(TEXT_KEYS.length);
  });

  it("every key has a written row of seven non-empty texts", () => {
    const missing = TEXT_KEYS.filter((key) => WRITTEN[key] === undefined);
    expect(missing).toEqual([]);
  });

  it("written rows carry all seven languages with the same placeholders and line breaks", () => {
    for (const [key, row] of Object.entries(WRITTEN)) {
      expect(row, key).toHaveLength(LANGUAGES.length);
      const en = row![EN];
      for (const text of row!) {
        expect(typeof text, key).toBe("string");
        expect(text.trim(), key).not.toBe("");
        if (COUNTED_KEYS.has(key)) {
          // Every plural form carries the placeholders of the English forms.
          for (const form of text.split("|")) expect(new Set(slotsOf(form)), `${key}: ${form}`).toEqual(new Set(slotsOf(en.split("|")[0])));
        } else {
          expect(slotsOf(text).sort(), `${key}: ${text}`).toEqual(slotsOf(en).sort());
        }
        expect(text.split("\n").length, `${key} line breaks`).toBe(en.split("\n").length);
      }
    }
  });

  it.each<[string, string]>([
    ["ctxConfirmTruncate", 'Truncate table "{name}"? This will delete all data and reset auto-increment.'],
    ["ctxConfirmDropSequence", 'Drop sequence "{name}"? Columns that take their DEFAULT from it will stop working.'],
    ["ctxDumpOkDb", "Dump successful! {n} tables → {path}"],
    ["ctxRenameDb", "Rename Database…"],
    ["allRowsConfirm", "The table has {n} rows. Loading all rows may take a while and use a lot of memory. Continue?"],
    ["purgeDataConfirm", "Click again to confirm — this cannot be undone"],
    ["sdDone", "Exported {tables} tables, {rows} rows in total. File:"],
    ["rdbPlan", "Tables: {tables} · views: {views} · triggers: {triggers} · procedures/functions: {routines} · events: {events} · accounts with privileges: {accounts}"],
    ["rdbPartial", 'The tables were moved to "{name}", but some steps failed. The old database was not dropped — see the errors below.'],
    ["dbPropConfirm", 'Change the character set of database "{db}" to {cs} / {col}?'],
    ["userMgmtConfirmDrop", 'Drop user "{account}"?'],
    ["dlgRestoreConfirm", 'Run restore into database "{db}"?\nThis may overwrite existing data!'],
    ["dlgKillLockedConfirm", "Kill {n} blocked process waiting for a metadata lock?|Kill {n} blocked processes waiting for a metadata lock?"],
    ["connMgrHttpLimitRefused", "The host did not accept: {limits}"],
    ["sqlTunnelTruncated", "Result cut off (HTTP tunnel) — add a LIMIT or a narrower WHERE"],
  ])("English %s reads exactly as the screens expect", (key, text) => {
    expect(UI_TEXTS.en[key as keyof typeof UI_TEXTS.en]).toBe(text);
  });

  // Words a language has of its own are written in it, not left in English.
  it.each<[(typeof LANGUAGES)[number], string]>([
    ["bs", "ctEngine"], ["bs", "charsetField"], ["bs", "impUnique"], ["bs", "setFontSystem"], ["bs", "splitEditorTitle"],
    ["bs", "splitPaneA"], ["bs", "splitPaneB"], ["bs", "tsNewMark"], ["bs", "dsMaxRows"], ["de", "ctEngine"], ["it", "dbPropCollation"],
    ["hr", "scSyncSql"], ["sl", "scSyncSql"], ["it", "scSyncSql"], ["hr", "scSyncTitle"], ["sl", "scSyncTitle"], ["it", "scSyncTitle"],
    ["de", "filterOpIsEmpty"], ["fr", "filterOpInList"],
  ])("%s %s is not the English text", (lang, key) => {
    const k = key as keyof typeof UI_TEXTS.en;
    expect(UI_TEXTS[lang][k]).not.toBe(UI_TEXTS.en[k]);
  });

  it("the Bosnian row keeps the texts the screens quote, and its own words elsewhere", () => {
    expect([UI_TEXTS.bs.scSyncSql, UI_TEXTS.bs.scSyncTitle]).toEqual(["↗ Sync SQL", "Sync: {source} → {target}"]);
    expect(UI_TEXTS.bs.vqbCounts).not.toMatch(/joinova/);
    expect(UI_TEXTS.bs.vqbNoTablesSql).not.toMatch(/build|query/);
  });

  it("fills the texts the screens fill with their values", () => {
    expect(fill(textsFor("en").rdbConfirm, { old: "a" })).toBe('Rename database "a" to "{new}"?');
    expect(fill(textsFor("en").rdbConfirm, { old: "a", new: "b" })).toBe('Rename database "a" to "b"?');
  });

  it("a key without a row shows its name; an unknown language falls back to English", () => {
    const partial = { menuFile: ["Datoteka", "Datoteka", "Datoteka", "File", "File", "Datei", "Fichier"] } as const;
    expect(tableOf("de", partial).menuFile).toBe("Datei");
    expect(tableOf("de", partial).rdbConfirm).toBe("rdbConfirm");
    expect(textsFor("de").menuFile).toBe("Datei");
    expect(textsFor("xx").menuFile).toBe("File");
    expect(textsFor(undefined).ok).toBe("OK");
  });

  it.each<[string, Record<string, string | number>, string]>([
    ['Rename database "{old}" to "{new}"?', { old: "a" }, 'Rename database "a" to "{new}"?'],
    ["{n} of {total}", { n: 1, total: 2 }, "1 of 2"],
    ["{n} and {n}", { n: 3 }, "3 and 3"],
    ["no placeholder", { n: "x" }, "no placeholder"],
    // A value is written as it is: braces in it are not filled again, "$&" is no pattern.
    ["{a} / {b}", { a: "{b}", b: "x" }, "{b} / x"],
    ["cost: {v}", { v: "$& $1" }, "cost: $& $1"],
    ["{constructor} {n}", {}, "{constructor} {n}"],
  ])("fill %s with %j", (text, values, expected) => {
    expect(fill(text, values)).toBe(expected);
  });

  it.each<[(typeof LANGUAGES)[number], number, string]>([
    ["en", 1, "1 connection"],
    ["en", 0, "0 connections"],
    ["en", 2, "2 connections"],
    ["de", 1, "1 Verbindung"],
    ["de", 1000, "1.000 Verbindungen"],
    ["fr", 0, "0 connexion"],
    ["fr", 1, "1 connexion"],
    ["fr", 2, "2 connexions"],
    ["bs", 1, "1 konekcija"],
    ["bs", 3, "3 konekcije"],
    ["bs", 5, "5 konekcija"],
    ["bs", 11, "11 konekcija"],
    ["bs", 21, "21 konekcija"],
    ["hr", 22, "22 veze"],
    ["sl", 1, "1 povezava"],
    ["sl", 2, "2 povezavi"],
    ["sl", 3, "3 povezave"],
    ["sl", 5, "5 povezav"],
    ["sl", 101, "101 povezava"],
    ["sl", 102, "102 povezavi"],
  ])("%s: %i connections reads %s", (lang, n, expected) => {
    expect(plural(lang, UI_TEXTS[lang].countConnections, n)).toBe(expected);
  });

  // Counts the screens show: the task list, the data search summary and the kill prompts.
  it.each<[(typeof LANGUAGES)[number], string, number, string]>([
    ["en", "schTaskCount", 1, "1 task"],
    ["en", "schTaskCount", 0, "0 tasks"],
    ["de", "schTaskCount", 1, "1 Aufgabe"],
    ["bs", "schTaskCount", 3, "3 zadatka"],
    ["sl", "schTaskCount", 2, "2 opravili"],
    ["en", "dataSearchFoundRows", 1, "Found 1 row"],
    ["en", "dataSearchFoundRows", 3, "Found 3 rows"],
    ["en", "dataSearchFoundTables", 1, "in 1 table for"],
    ["en", "dataSearchFoundTables", 2, "in 2 tables for"],
    ["hr", "dataSearchFoundTables", 5, "u 5 tablica za"],
    ["fr", "dataSearchFoundRows", 1, "Résultat : 1 ligne"],
    ["en", "dlgKillConfirm", 1, "Kill 1 process?"],
    ["en", "dlgKillConfirm", 4, "Kill 4 processes?"],
    ["de", "dlgKillConfirm", 1, "1 Prozess beenden?"],
    ["en", "dlgKillLockedConfirm", 1, "Kill 1 blocked process waiting for a metadata lock?"],
    ["en", "plKillSelected", 1, "Kill 1 process"],
    ["en", "plKillSelected", 2, "Kill 2 processes"],
    ["it", "plKillSelected", 1, "Termina 1 processo"],
    ["sl", "plKillSelected", 3, "Prekini 3 procese"],
    ["en", "plCount", 1, "1 process"],
    ["en", "dataSearchRowCount", 1, "1 row"],
    ["en", "tsIndexesCount", 1, "1 index"],
    ["bs", "tsIndexesCount", 2, "2 indeksa"],
    ["en", "tsColumnsWord", 1, "1 column"],
    ["en", "connExpDone", 1, "Exported 1 connection"],
    ["en", "connExpDone", 3, "Exported 3 connections"],
    ["en", "privMgrSaved", 1, "Saved, 1 statement run"],
  ])("%s: %s of %i reads %s", (lang, key, n, expected) => {
    expect(plural(lang, UI_TEXTS[lang][key as keyof typeof UI_TEXTS.en], n)).toBe(expected);
  });

  it("French millions take the last form", () => {
    expect(plural("fr", UI_TEXTS.fr.countTables, 1_000_000)).toMatch(/tables$/);
  });

  it("every counted row writes exactly one form per plural category of its language", () => {
    const forms = { bs: 3, hr: 3, sl: 4, en: 2, it: 2, de: 2, fr: 2 } as const;
    for (const key of COUNTED_KEYS) {
      for (const lang of LANGUAGES) expect(UI_TEXTS[lang][key as keyof typeof UI_TEXTS.en].split("|"), `${lang}.${key}`).toHaveLength(forms[lang]);
    }
  });
});
