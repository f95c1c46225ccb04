// Structure compare tab: script buttons, the details of a table and the
// title of the script's query tab.
// One row per key, in the order of LANGUAGES: bs, hr, sl, en, it, de, fr.
import type { Row } from "./row";

export const STRUCTCOMPARE_TEXTS = {
  scShowSql: ["▼ Prikaži SQL", "▼ Prikaži SQL", "▼ Prikaži SQL", "▼ Show SQL", "▼ Mostra SQL", "▼ SQL anzeigen", "▼ Afficher le SQL"],
  scHideSql: ["▲ Sakrij SQL", "▲ Sakrij SQL", "▲ Skrij SQL", "▲ Hide SQL", "▲ Nascondi SQL", "▲ SQL ausblenden", "▲ Masquer le SQL"],
  scSyncSql: ["↗ Sync SQL", "↗ SQL za usklađivanje", "↗ SQL za uskladitev", "↗ Sync SQL", "↗ SQL di sincronizzazione", "↗ Sync-SQL", "↗ SQL de synchro"],
  scOnlyTarget: ["Tablica postoji samo u target bazi ({database})", "Tablica postoji samo u ciljnoj bazi ({database})", "Tabela obstaja samo v ciljni bazi ({database})", "The table exists only in the target database ({database})", "La tabella esiste solo nel database di destinazione ({database})", "Die Tabelle gibt es nur in der Zieldatenbank ({database})", "La table n'existe que dans la base cible ({database})"],
  scOnlySource: ["Tablica postoji samo u source bazi ({database})", "Tablica postoji samo u izvornoj bazi ({database})", "Tabela obstaja samo v izvorni bazi ({database})", "The table exists only in the source database ({database})", "La tabella esiste solo nel database di origine ({database})", "Die Tabelle gibt es nur in der Quelldatenbank ({database})", "La table n'existe que dans la base source ({database})"],
  scColumns: ["Kolone:", "Stupci:", "Stolpci:", "Columns:", "Colonne:", "Spalten:", "Colonnes :"],
  scIndexes: ["Indeksi:", "Indeksi:", "Indeksi:", "Indexes:", "Indici:", "Indizes:", "Index :"],
  scSyncTitle: ["Sync: {source} → {target}", "Usklađivanje: {source} → {target}", "Uskladitev: {source} → {target}", "Sync: {source} → {target}", "Sincronizzazione: {source} → {target}", "Sync: {source} → {target}", "Sync : {source} → {target}"],
  scHeadTargetRows: ["Redova (cilj)", "Redaka (cilj)", "Vrstic (cilj)", "Rows (target)", "Righe (destinazione)", "Zeilen (Ziel)", "Lignes (cible)"],
  scHeadSourceRows: ["Redova (izvor)", "Redaka (izvor)", "Vrstic (vir)", "Rows (source)", "Righe (origine)", "Zeilen (Quelle)", "Lignes (source)"],
  scCountEstimated: [
    "Procjena servera iz statistike tabele, ne prebrojani redovi",
    "Procjena poslužitelja iz statistike tablice, ne prebrojani retci",
    "Ocena strežnika iz statistike tabele, ne preštete vrstice",
    "The server's estimate from the table statistics, not counted rows",
    "Stima del server dalle statistiche della tabella, non righe contate",
    "Schätzung des Servers aus der Tabellenstatistik, keine gezählten Zeilen",
    "Estimation du serveur d'après les statistiques de la table, pas des lignes comptées",
  ],
} satisfies Record<string, Row>;
