// What a failed command tells the user: the server's own words, without the
// driver's generic lead-in, split from the statement position a PostgreSQL
// error carries, and a refused connection recognised as such.

import { fill, textsFor, type TextKey, type Texts } from "../texts";
import { currentLanguage } from "../texts/format";

const DRIVER_LEAD = "error returned from database: ";

// Texts the back end words itself, not a server: the page writes them in
// the chosen language.
const OWN_TEXTS: Record<string, TextKey> = {
  "Wrong password or corrupted file": "connImpWrongPassword",
};

// serverErrorText, with the back end's own words in the chosen language.
export function ownErrorText(t: Texts, e: unknown): string {
  const text = serverErrorText(e);
  const key = OWN_TEXTS[text];
  return key ? t[key] : text;
}

// The back end's keyring texts, which reach the user wherever a command
// needs a saved secret: written in the chosen language, the parts the back
// end filled in (the keyring's own reason) kept as they came.
const KEYRING_TEXTS: Array<{ re: RegExp; key: TextKey }> = [
  {
    re: /^The saved password could not be decrypted — the system keyring is locked or the encryption key is missing\. Unlock the keyring and restart QuorSQL, or re-enter the password\.$/,
    key: "keyringSealedPassword",
  },
  {
    re: /^The saved API key could not be decrypted — the system keyring is locked or the encryption key is missing\. Unlock the keyring and restart QuorSQL, or re-enter the API key\.$/,
    key: "keyringSealedApiKey",
  },
  {
    re: /^The system keyring is locked \((.*)\), and it holds the master key of the saved passwords\. Unlock it and try again\.$/s,
    key: "keyringLocked",
  },
];

export function keyringText(t: Texts, text: string): string {
  for (const { re, key } of KEYRING_TEXTS) {
    const m = re.exec(text);
    if (m) return fill(t[key], "{}", ...m.slice(1));
  }
  return text;
}

// The text of a rejected command, as a user should read it.
export function serverErrorText(e: unknown): string {
  const text = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
  const own = text.startsWith(DRIVER_LEAD) ? text.slice(DRIVER_LEAD.length) : text;
  return keyringText(textsFor(currentLanguage()), own);
}

// Splits the "POSITION: n" line off an error text; n counts characters of
// the statement from 1, so the offset returned counts from 0.
export function splitErrorPosition(text: string): { text: string; offset: number | null } {
  const m = /\nPOSITION: (\d+)\s*$/.exec(text);
  if (!m) return { text, offset: null };
  return { text: text.slice(0, m.index), offset: Number(m[1]) - 1 };
}

// Line and column (both from 1) of an offset into a text.
export function lineColumn(text: string, offset: number): { line: number; column: number } {
  const before = text.slice(0, Math.max(0, Math.min(offset, text.length)));
  const lines = before.split("\n");
  return { line: lines.length, column: lines[lines.length - 1].length + 1 };
}

// Where each statement begins in the text it was split from: statements are
// looked for in order, each after the end of the one before. A statement the
// splitter rewrote (and so cannot be found) has no offset.
export function statementOffsets(source: string, statements: string[]): Array<number | null> {
  let from = 0;
  return statements.map((s) => {
    const at = source.indexOf(s, from);
    if (at < 0) return null;
    from = at + s.length;
    return at;
  });
}

// The drivers' words for a TCP connection nobody accepted: libpq and the
// system say "Connection refused"; MariaDB's client gives errno 111 in
// parentheses after "Can't connect to ... server on ...".
export function isConnectionRefused(text: string): boolean {
  return /connection refused/i.test(text) || /can't connect to .*server on .*\(111\b/i.test(text);
}
