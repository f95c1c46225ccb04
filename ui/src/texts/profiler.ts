// Query plan and profiler tab: the labels of a plan node's figures.
// One row per key, in the order of LANGUAGES: bs, hr, sl, en, it, de, fr.
import type { Row } from "./row";

export const PROFILER_TEXTS = {
  qpfTable: ["tabela", "tablica", "tabela", "table", "tabella", "Tabelle", "table"],
  qpfKey: ["ključ", "ključ", "ključ", "key", "chiave", "Schlüssel", "clé"],
  qpfCondition: ["uslov", "uvjet", "pogoj", "condition", "condizione", "Bedingung", "condition"],
  qpfAccess: ["pristup", "pristup", "dostop", "access", "accesso", "Zugriff", "accès"],
  qpfRows: ["redova", "redaka", "vrstic", "rows", "righe", "Zeilen", "lignes"],
  qpfActual: ["stvarno", "stvarno", "dejansko", "actual", "effettive", "tatsächlich", "réelles"],
  qpfCost: ["trošak", "trošak", "strošek", "cost", "costo", "Kosten", "coût"],
  qpfFiltered: ["filtrirano", "filtrirano", "filtrirano", "filtered", "filtrate", "gefiltert", "filtrées"],
} satisfies Record<string, Row>;
