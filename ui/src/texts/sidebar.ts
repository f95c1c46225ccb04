// Database tree of the sidebar.
// One row per key, in the order of LANGUAGES: bs, hr, sl, en, it, de, fr.
import type { Row } from "./row";

export const SIDEBAR_TEXTS = {
  treeSchemaEmpty: ["Shema {schema} (current_schema()) ove konekcije nema tabela; tabele su u: {others}", "Shema {schema} (current_schema()) ove veze nema tablica; tablice su u: {others}", "Shema {schema} (current_schema()) te povezave nima tabel; tabele so v: {others}", "The connection's schema {schema} (current_schema()) holds no tables; tables are in: {others}", "Lo schema {schema} (current_schema()) della connessione non ha tabelle; le tabelle sono in: {others}", "Das Schema {schema} (current_schema()) der Verbindung enthält keine Tabellen; Tabellen liegen in: {others}", "Le schéma {schema} (current_schema()) de la connexion ne contient aucune table ; les tables sont dans : {others}"],
  treeNoSchema: ["Nijedna shema iz search_path ne postoji (current_schema() je prazan); tabele su u: {others}", "Nijedna shema iz search_path ne postoji (current_schema() je prazan); tablice su u: {others}", "Nobena shema iz search_path ne obstaja (current_schema() je prazen); tabele so v: {others}", "No schema of the search path exists (current_schema() is empty); tables are in: {others}", "Nessuno schema del search_path esiste (current_schema() è vuoto); le tabelle sono in: {others}", "Kein Schema des search_path existiert (current_schema() ist leer); Tabellen liegen in: {others}", "Aucun schéma du search_path n'existe (current_schema() est vide) ; les tables sont dans : {others}"],
  savedQueries: ["Upiti", "Upiti", "Poizvedbe", "Queries", "Query", "Abfragen", "Requêtes"],
  openStructure: ["Otvori strukturu", "Otvori strukturu", "Odpri strukturo", "Open Structure", "Apri struttura", "Struktur öffnen", "Ouvrir la structure"],
  openView: ["Otvori view", "Otvori pogled", "Odpri pogled", "Open View", "Apri vista", "Ansicht öffnen", "Ouvrir la vue"],
  openDesign: ["Otvori dizajn", "Otvori dizajn", "Odpri načrt", "Open Design", "Apri progettazione", "Entwurf öffnen", "Ouvrir la conception"],
  tables: ["Tabele", "Tablice", "Tabele", "Tables", "Tabelle", "Tabellen", "Tables"],
  views: ["Pogledi", "Pogledi", "Pogledi", "Views", "Viste", "Views", "Vues"],
  functions: ["Funkcije", "Funkcije", "Funkcije", "Functions", "Funzioni", "Funktionen", "Fonctions"],
  sequences: ["Sekvence", "Sekvence", "Zaporedja", "Sequences", "Sequenze", "Sequenzen", "Séquences"],
  sidebarSearchPh: ["Pretraži tabele...", "Pretraži tablice...", "Iskanje tabel...", "Search tables...", "Cerca tabelle...", "Tabellen suchen...", "Rechercher des tables..."],
  ctxSqliteOneDatabase: [
    "SQLite konekcija je jedna datoteka baze — za drugu bazu dodaj novu konekciju",
    "SQLite veza je jedna datoteka baze — za drugu bazu dodaj novu vezu",
    "Povezava SQLite je ena datoteka baze — za drugo bazo dodajte novo povezavo",
    "A SQLite connection is one database file — add a connection for another database",
    "Una connessione SQLite è un solo file di database — aggiungi una connessione per un altro database",
    "Eine SQLite-Verbindung ist eine einzige Datenbankdatei — lege für eine andere Datenbank eine neue Verbindung an",
    "Une connexion SQLite est un seul fichier de base — ajoutez une connexion pour une autre base",
  ],
  ctxSqliteNoAccounts: ["SQLite nema korisnike ni privilegije", "SQLite nema korisnike ni privilegije", "SQLite nima uporabnikov ne pravic", "SQLite has no users or privileges", "SQLite non ha utenti né privilegi", "SQLite hat keine Benutzer und Rechte", "SQLite n'a ni utilisateurs ni privilèges"],
  ctxSqliteNoProcesses: ["SQLite nema serverske procese", "SQLite nema poslužiteljske procese", "SQLite nima strežniških procesov", "SQLite has no server processes", "SQLite non ha processi server", "SQLite hat keine Serverprozesse", "SQLite n'a pas de processus serveur"],
  treeCountEstimated: ["Procjena iz statistike servera, ne tačan broj redova", "Procjena iz statistike poslužitelja, ne točan broj redaka", "Ocena iz statistike strežnika, ne natančno število vrstic", "Estimated from the server's statistics, not an exact row count", "Stima dalle statistiche del server, non un conteggio esatto", "Schätzung aus der Serverstatistik, keine genaue Zeilenzahl", "Estimation d'après les statistiques du serveur, pas un nombre exact de lignes"],
} satisfies Record<string, Row>;
