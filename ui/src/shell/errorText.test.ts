import { describe, expect, it } from "vitest";
import { UI_TEXTS } from "../texts";
import { isConnectionRefused, keyringText, lineColumn, ownErrorText, serverErrorText, splitErrorPosition, statementOffsets } from "./errorText";

describe("error texts", () => {
  it.each<[string, string, string]>([
    ["de", "Wrong password or corrupted file", "Falsches Passwort oder beschädigte Datei"],
    ["hr", "Wrong password or corrupted file", "Pogrešna lozinka ili oštećena datoteka"],
    [
      "it",
      "The saved password could not be decrypted — the system keyring is locked or the encryption key is missing. Unlock the keyring and restart QuorSQL, or re-enter the password.",
      "Password: il valore salvato non può essere decifrato — il portachiavi di sistema è bloccato o manca la chiave di cifratura. Sblocca il portachiavi e riavvia QuorSQL, oppure inseriscilo di nuovo.",
    ],
    [
      "de",
      "The saved SSH key passphrase could not be decrypted — the system keyring is locked or the encryption key is missing. Unlock the keyring and restart QuorSQL, or re-enter the SSH key passphrase.",
      "Passphrase des SSH-Schlüssels: Der gespeicherte Wert konnte nicht entschlüsselt werden — der Schlüsselbund des Systems ist gesperrt oder der Verschlüsselungsschlüssel fehlt. Entsperren Sie den Schlüsselbund und starten Sie QuorSQL neu, oder geben Sie ihn erneut ein.",
    ],
    // A secret the table does not name stays as the back end wrote it.
    ["de", "The saved token could not be decrypted — the system keyring is locked or the encryption key is missing. Unlock the keyring and restart QuorSQL, or re-enter the token.", "The saved token could not be decrypted — the system keyring is locked or the encryption key is missing. Unlock the keyring and restart QuorSQL, or re-enter the token."],
    ["de", "The import was cancelled: no row was stored; the table big_1 that the import created was removed.", "Der Import wurde abgebrochen: Keine Zeile wurde gespeichert, und die vom Import angelegte Tabelle big_1 wurde entfernt."],
    ["it", "The import was cancelled: the 2322 rows written before it stay stored; the rows after them were not written.", "L'importazione è stata annullata: le 2.322 righe scritte prima restano salvate; le righe successive non sono state scritte."],
    // A server's words stay the server's.
    ["de", "error returned from database: 1045 (28000): Access denied", "1045 (28000): Access denied"],
  ])("in %s the back end's own text %s reads as the language writes it", (lang, text, want) => {
    expect(ownErrorText(UI_TEXTS[lang as keyof typeof UI_TEXTS], text, lang as keyof typeof UI_TEXTS)).toBe(want);
  });

  const locked =
    "The system keyring is locked (QuorSQL/master-key is in a locked collection), and it holds the master key of the saved passwords. Unlock it and try again.";
  it.each<[string, string, string]>([
    ["de", locked, "Der Schlüsselbund des Systems ist gesperrt (QuorSQL/master-key is in a locked collection), und er enthält den Hauptschlüssel der gespeicherten Passwörter. Entsperren Sie ihn und versuchen Sie es erneut."],
    ["it", locked, "Il portachiavi del sistema è bloccato (QuorSQL/master-key is in a locked collection) e contiene la chiave principale delle password salvate. Sbloccalo e riprova."],
    // The keyring's own reason stays as the back end gave it.
    ["en", locked, locked],
  ])("in %s the keyring's text %s reads as the language writes it", (lang, text, want) => {
    expect(ownErrorText(UI_TEXTS[lang as keyof typeof UI_TEXTS], text, lang as keyof typeof UI_TEXTS)).toBe(want);
    expect(keyringText(UI_TEXTS[lang as keyof typeof UI_TEXTS], text)).toBe(want);
  });

  it("drops only the driver's lead-in, wherever the text came from", () => {
    expect(serverErrorText("error returned from database: 1054 (42S22): Unknown column 'x'")).toBe("1054 (42S22): Unknown column 'x'");
    expect(serverErrorText(new Error("error returned from database: division by zero"))).toBe("division by zero");
    // The words in the middle of a text are the server's own.
    expect(serverErrorText("SQL: x\nerror returned from database: y")).toBe("SQL: x\nerror returned from database: y");
    expect(serverErrorText("Command no_such_command not found")).toBe("Command no_such_command not found");
  });

  it("splits a trailing position line and keeps detail and hint", () => {
    expect(splitErrorPosition('column "x" does not exist\nHINT: Perhaps "t.y".\nPOSITION: 8')).toEqual({
      text: 'column "x" does not exist\nHINT: Perhaps "t.y".',
      offset: 7,
    });
    expect(splitErrorPosition("duplicate key\nDETAIL: Key (k)=(1) already exists.")).toEqual({
      text: "duplicate key\nDETAIL: Key (k)=(1) already exists.",
      offset: null,
    });
  });

  it("finds line, column and statement starts", () => {
    expect(lineColumn("SELECT 1;\nSELECT nope", 17)).toEqual({ line: 2, column: 8 });
    expect(lineColumn("abc", 0)).toEqual({ line: 1, column: 1 });
    const src = "SELECT 1;\n-- two\nSELECT 1;\nSELECT 2";
    expect(statementOffsets(src, ["SELECT 1", "SELECT 1", "SELECT 2"])).toEqual([0, 17, 27]);
    expect(statementOffsets(src, ["SELECT  1"])).toEqual([null]);
  });

  it.each([
    ['connection to server at "127.0.0.1", port 5999 failed: Connection refused\n\tIs the server running', true],
    ["2002 (HY000): Can't connect to server on '127.0.0.1' (111)", true],
    ["Can't connect to MySQL server on '127.0.0.1' (111 \"Connection refused\")", true],
    ["1045 (28000): Access denied for user 'root'@'localhost'", false],
    ["Can't connect to server on 'db.example' (110)", false],
  ])("a refused connection is recognised: %s", (text, refused) => {
    expect(isConnectionRefused(text as string)).toBe(refused);
  });
});
