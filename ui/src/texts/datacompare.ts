// Data compare tab: sides, key and options, empty selector entries, result
// headings and the error of a key column the left table lacks.
// One row per key, in the order of LANGUAGES: bs, hr, sl, en, it, de, fr.
import type { Row } from "./row";

export const DATACOMPARE_TEXTS = {
  dataCompareBtn: ["Poređenje", "Usporedba", "Primerjava", "Compare", "Confronta", "Vergleichen", "Comparer"],
  dataCompareTitle: ["Poređenje podataka", "Usporedba podataka", "Primerjava podatkov", "Data Compare", "Confronto dati", "Datenvergleich", "Comparaison de données"],
  dataCompareLeftTable: ["Lijeva tabela", "Lijeva tablica", "Leva tabela", "Left table", "Tabella sinistra", "Linke Tabelle", "Table de gauche"],
  dataCompareRightTable: ["Desna tabela", "Desna tablica", "Desna tabela", "Right table", "Tabella destra", "Rechte Tabelle", "Table de droite"],
  dataCompareKeyCol: ["Ključna kolona", "Ključni stupac", "Ključni stolpec", "Key column", "Colonna chiave", "Schlüsselspalte", "Colonne clé"],
  dataCompareRunning: ["Poredim...", "Uspoređujem...", "Primerjam...", "Comparing...", "Confronto in corso...", "Vergleiche...", "Comparaison..."],
  dataCompareHint: [
    "Izaberi dvije tabele i ključnu kolonu po kojoj se redovi uparuju, pa klikni Uporedi.",
    "Odaberi dvije tablice i ključni stupac po kojem se retci uparuju, pa klikni Usporedi.",
    "Izberite dve tabeli in ključni stolpec, po katerem se vrstice ujemajo, nato kliknite Primerjaj.",
    "Choose two tables and the key column that pairs their rows, then press Compare.",
    "Scegli due tabelle e la colonna chiave che abbina le righe, poi premi Confronta.",
    "Wähle zwei Tabellen und die Schlüsselspalte, über die ihre Zeilen zusammengehören, und klicke auf Vergleichen.",
    "Choisissez deux tables et la colonne clé qui apparie leurs lignes, puis cliquez sur Comparer.",
  ],
  dataCompareAllDiffs: ["Sve razlike", "Sve razlike", "Vse razlike", "All differences", "Tutte le differenze", "Alle Unterschiede", "Toutes les différences"],
  dataCompareLeftOnly: ["Samo lijevo", "Samo lijevo", "Samo levo", "Only left", "Solo a sinistra", "Nur links", "Seulement à gauche"],
  dataCompareRightOnly: ["Samo desno", "Samo desno", "Samo desno", "Only right", "Solo a destra", "Nur rechts", "Seulement à droite"],
  dataCompareDiffs: ["Različiti", "Različiti", "Različne", "Different", "Diverse", "Abweichend", "Différentes"],
  dataCompareEqualHidden: ["jednakih redova skriveno", "jednakih redaka skriveno", "enakih vrstic skritih", "equal rows hidden", "righe uguali nascoste", "gleiche Zeilen ausgeblendet", "lignes identiques masquées"],
  dataCompareStatusLeftOnly: ["Samo lijevo", "Samo lijevo", "Samo levo", "Left only", "Solo a sinistra", "Nur links", "Seulement à gauche"],
  dataCompareStatusRightOnly: ["Samo desno", "Samo desno", "Samo desno", "Right only", "Solo a destra", "Nur rechts", "Seulement à droite"],
  dataCompareStatusDiff: ["Različit", "Različit", "Različna", "Different", "Diversa", "Abweichend", "Différente"],
  dataCompareStatusEqual: ["Jednak", "Jednak", "Enaka", "Equal", "Uguale", "Gleich", "Identique"],
  dcPickConnection: ["— odaberi konekciju —", "— odaberi vezu —", "— izberi povezavo —", "— choose a connection —", "— scegli una connessione —", "— Verbindung wählen —", "— choisir une connexion —"],
  dcPickTable: ["— odaberi tabelu —", "— odaberi tablicu —", "— izberi tabelo —", "— choose a table —", "— scegli una tabella —", "— Tabelle wählen —", "— choisir une table —"],
  dcPickDatabase: ["— odaberi bazu —", "— odaberi bazu —", "— izberi bazo —", "— choose a database —", "— scegli un database —", "— Datenbank wählen —", "— choisir une base —"],
  dcKeyHeading: ["Ključ ({key})", "Ključ ({key})", "Ključ ({key})", "Key ({key})", "Chiave ({key})", "Schlüssel ({key})", "Clé ({key})"],
  dcKeyMissing: ['Kolona "{column}" nije pronađena u lijevoj tabeli.', 'Stupac "{column}" nije pronađen u lijevoj tablici.', 'Stolpca "{column}" ni v levi tabeli.', 'Column "{column}" was not found in the left table.', 'Colonna "{column}" non trovata nella tabella di sinistra.', 'Spalte "{column}" wurde in der linken Tabelle nicht gefunden.', 'Colonne "{column}" introuvable dans la table de gauche.'],
} satisfies Record<string, Row>;
