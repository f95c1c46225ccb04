// Database tree of the sidebar.
// One row per key, in the order of LANGUAGES: bs, hr, sl, en, it, de, fr.
import type { Row } from "./row";

export const SIDEBAR_TEXTS = {
  savedTo: ["Sačuvano u", "Spremljeno u", "Shranjeno v", "Saved to", "Salvato in", "Gespeichert unter", "Enregistré dans"],
  savedQueries: ["Upiti", "Upiti", "Poizvedbe", "Queries", "Query", "Abfragen", "Requêtes"],
  openStructure: ["Otvori strukturu", "Otvori strukturu", "Odpri strukturo", "Open Structure", "Apri struttura", "Struktur öffnen", "Ouvrir la structure"],
  openView: ["Otvori view", "Otvori pogled", "Odpri pogled", "Open View", "Apri vista", "Ansicht öffnen", "Ouvrir la vue"],
  openDesign: ["Otvori dizajn", "Otvori dizajn", "Odpri načrt", "Open Design", "Apri progettazione", "Entwurf öffnen", "Ouvrir la conception"],
  tables: ["Tabele", "Tablice", "Tabele", "Tables", "Tabelle", "Tabellen", "Tables"],
  views: ["Pogledi", "Pogledi", "Pogledi", "Views", "Viste", "Views", "Vues"],
  functions: ["Funkcije", "Funkcije", "Funkcije", "Functions", "Funzioni", "Funktionen", "Fonctions"],
  sequences: ["Sekvence", "Sekvence", "Zaporedja", "Sequences", "Sequenze", "Sequenzen", "Séquences"],
  sidebarSearchPh: ["Pretraži tabele...", "Pretraži tablice...", "Iskanje tabel...", "Search tables...", "Cerca tabelle...", "Tabellen suchen...", "Rechercher des tables..."],
} satisfies Record<string, Row>;
