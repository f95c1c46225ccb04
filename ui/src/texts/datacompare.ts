// Data compare tab: empty selector entries, result headings and the error
// of a key column the left table lacks.
// One row per key, in the order of LANGUAGES: bs, hr, sl, en, it, de, fr.
import type { Row } from "./row";

export const DATACOMPARE_TEXTS = {
  dcPickConnection: ["— odaberi konekciju —", "— odaberi vezu —", "— izberi povezavo —", "— choose a connection —", "— scegli una connessione —", "— Verbindung wählen —", "— choisir une connexion —"],
  dcPickTable: ["— odaberi tabelu —", "— odaberi tablicu —", "— izberi tabelo —", "— choose a table —", "— scegli una tabella —", "— Tabelle wählen —", "— choisir une table —"],
  dcPickDatabase: ["— odaberi bazu —", "— odaberi bazu —", "— izberi bazo —", "— choose a database —", "— scegli un database —", "— Datenbank wählen —", "— choisir une base —"],
  dcStatusCol: ["Status", "Status", "Stanje", "Status", "Stato", "Status", "Statut"],
  dcKeyHeading: ["Ključ ({})", "Ključ ({})", "Ključ ({})", "Key ({})", "Chiave ({})", "Schlüssel ({})", "Clé ({})"],
  dcKeyMissing: ['Kolona "{}" nije pronađena u lijevoj tabeli.', 'Stupac "{}" nije pronađen u lijevoj tablici.', 'Stolpca "{}" ni v levi tabeli.', 'Column "{}" was not found in the left table.', 'Colonna "{}" non trovata nella tabella di sinistra.', 'Spalte "{}" wurde in der linken Tabelle nicht gefunden.', 'Colonne "{}" introuvable dans la table de gauche.'],
} satisfies Record<string, Row>;
