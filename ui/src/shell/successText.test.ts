import { describe, expect, it } from "vitest";
import { textsFor } from "../texts";
import { connectionTestText, taskStatusText } from "./successText";

describe("back-end success texts in the language shown", () => {
  const de = textsFor("de");
  const bs = textsFor("bs");
  it.each([
    ["Connected successfully", "Verbindung hergestellt"],
    ["Connected through HTTP tunnel (PHP 8.2.1, server 10.11.6-MariaDB)", "Über den HTTP-Tunnel verbunden (PHP 8.2.1, Server 10.11.6-MariaDB)"],
    ["Something else entirely", "Something else entirely"],
  ])("connection test %s", (answer, shown) => expect(connectionTestText(de, answer)).toBe(shown));

  it.each([
    ["OK: 1 rows affected", "de", "OK: 1 Zeile betroffen"],
    ["OK: 1200 rows affected", "de", "OK: 1.200 Zeilen betroffen"],
    ["OK: 3 rows affected", "bs", "OK: 3 reda izmijenjena"],
    ["OK: 5 rows returned", "bs", "OK: 5 redova vraćeno"],
    ["OK: Backup saved to /srv/b.sql", "de", "OK: Backup gespeichert unter /srv/b.sql"],
    ["ERR: Table 'x' doesn't exist", "de", "ERR: Table 'x' doesn't exist"],
  ] as const)("task status %s (%s)", (status, lang, shown) => expect(taskStatusText(lang === "de" ? de : bs, lang, status)).toBe(shown));
});
