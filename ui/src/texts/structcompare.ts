// Structure compare tab: script buttons, the details of a table and the
// title of the script's query tab.
// One row per key, in the order of LANGUAGES: bs, hr, sl, en, it, de, fr.
import type { Row } from "./row";

export const STRUCTCOMPARE_TEXTS = {
  scShowSql: ["▼ Prikaži SQL", "▼ Prikaži SQL", "▼ Prikaži SQL", "▼ Show SQL", "▼ Mostra SQL", "▼ SQL anzeigen", "▼ Afficher le SQL"],
  scHideSql: ["▲ Sakrij SQL", "▲ Sakrij SQL", "▲ Skrij SQL", "▲ Hide SQL", "▲ Nascondi SQL", "▲ SQL ausblenden", "▲ Masquer le SQL"],
  scSyncSql: ["↗ Sync SQL", "↗ Sync SQL", "↗ Sync SQL", "↗ Sync SQL", "↗ Sync SQL", "↗ Sync-SQL", "↗ SQL de synchro"],
  scOnlyTarget: ["Tablica postoji samo u target bazi ({})", "Tablica postoji samo u ciljnoj bazi ({})", "Tabela obstaja samo v ciljni bazi ({})", "The table exists only in the target database ({})", "La tabella esiste solo nel database di destinazione ({})", "Die Tabelle gibt es nur in der Zieldatenbank ({})", "La table n'existe que dans la base cible ({})"],
  scOnlySource: ["Tablica postoji samo u source bazi ({})", "Tablica postoji samo u izvornoj bazi ({})", "Tabela obstaja samo v izvorni bazi ({})", "The table exists only in the source database ({})", "La tabella esiste solo nel database di origine ({})", "Die Tabelle gibt es nur in der Quelldatenbank ({})", "La table n'existe que dans la base source ({})"],
  scColumns: ["Kolone:", "Stupci:", "Stolpci:", "Columns:", "Colonne:", "Spalten:", "Colonnes :"],
  scIndexes: ["Indeksi:", "Indeksi:", "Indeksi:", "Indexes:", "Indici:", "Indizes:", "Index :"],
  scSyncTitle: ["Sync: {} → {}", "Sync: {} → {}", "Sync: {} → {}", "Sync: {} → {}", "Sync: {} → {}", "Sync: {} → {}", "Sync : {} → {}"],
} satisfies Record<string, Row>;
