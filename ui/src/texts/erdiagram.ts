// ER diagram tab.
// One row per key, in the order of LANGUAGES: bs, hr, sl, en, it, de, fr.
import type { Row } from "./row";

export const ERDIAGRAM_TEXTS = {
  erRetry: ["Ponovi", "Ponovi", "Poskusi znova", "Retry", "Riprova", "Wiederholen", "Réessayer"],
  erNoTables: ["Nema tabela u bazi", "Nema tablica u bazi", "V bazi ni tabel:", "No tables in database", "Nessuna tabella nel database", "Keine Tabellen in der Datenbank", "Aucune table dans la base"],
  erCounts: ["{tables} tabela · {keys} FK", "{tables} tablica · {keys} FK", "{tables} tabel · {keys} FK", "{tables} tables · {keys} FK", "{tables} tabelle · {keys} FK", "{tables} Tabellen · {keys} FK", "{tables} tables · {keys} FK"],
  erReset: ["Reset", "Vrati", "Ponastavi", "Reset", "Ripristina", "Zurücksetzen", "Réinitialiser"],
  erMore: ["+{n} više", "+{n} više", "+{n} več", "+{n} more", "+{n} altre", "+{n} weitere", "+{n} de plus"],
} satisfies Record<string, Row>;
