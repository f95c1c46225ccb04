// Words many screens share: buttons, empty states, paging words.
// One row per key, in the order of LANGUAGES: bs, hr, sl, en, it, de, fr.
import type { Row } from "./row";

export const COMMON_TEXTS = {
  newQuery: ["Novi upit", "Novi upit", "Nova poizvedba", "New Query", "Nuova query", "Neue Abfrage", "Nouvelle requête"],
  newTable: ["Nova tabela", "Nova tablica", "Nova tabela", "New Table", "Nuova tabella", "Neue Tabelle", "Nouvelle table"],
  newRow: ["Novi red", "Novi redak", "Nova vrstica", "New row", "Nuova riga", "Neue Zeile", "Nouvelle ligne"],
  loadingData: ["Učitavam podatke...", "Učitavam podatke...", "Nalagam podatke...", "Loading data...", "Caricamento dati...", "Daten werden geladen...", "Chargement des données..."],
  loading: ["Učitavam...", "Učitavam...", "Nalagam...", "Loading...", "Caricamento...", "Wird geladen...", "Chargement..."],
  noData: ["Nema podataka", "Nema podataka", "Ni podatkov", "No data", "Nessun dato", "Keine Daten", "Aucune donnée"],
  noSelection: ["Nijedna ćelija nije odabrana", "Nijedna ćelija nije odabrana", "Nobena celica ni izbrana", "No cell selected", "Nessuna cella selezionata", "Keine Zelle ausgewählt", "Aucune cellule sélectionnée"],
  gridViewReadOnly: ["Pogled se ovdje samo čita: redovi se mijenjaju u njegovim tabelama.", "Pogled se ovdje samo čita: retci se mijenjaju u njegovim tablicama.", "Pogled je tu samo za branje: vrstice se spreminjajo v njegovih tabelah.", "A view is read here: change its rows in its tables.", "Qui la vista è in sola lettura: le righe si modificano nelle sue tabelle.", "Eine View wird hier nur gelesen: Zeilen ändern Sie in ihren Tabellen.", "Une vue est ici en lecture seule : modifiez ses lignes dans ses tables."],
  noPkWarning: ["Tabela nema primarni ključ", "Tablica nema primarni ključ", "Tabela nima primarnega ključa", "Table has no primary key", "La tabella non ha una chiave primaria", "Tabelle hat keinen Primärschlüssel", "La table n'a pas de clé primaire"],
  noRecentTabs: ["Nema nedavnih tabova", "Nema nedavnih kartica", "Ni nedavnih zavihkov", "No recent tabs", "Nessuna scheda recente", "Keine zuletzt geschlossenen Tabs", "Aucun onglet récent"],
  noResults: ["Nema rezultata", "Nema rezultata", "Ni rezultatov", "No results", "Nessun risultato", "Keine Ergebnisse", "Aucun résultat"],
  saving: ["Čuvam...", "Spremam...", "Shranjujem...", "Saving...", "Salvataggio...", "Wird gespeichert...", "Enregistrement..."],
  discard: ["Odbaci", "Odbaci", "Zavrzi", "Discard", "Annulla modifiche", "Verwerfen", "Annuler les modifications"],
  columns: ["Kolone", "Stupci", "Stolpci", "Columns", "Colonne", "Spalten", "Colonnes"],
  search: ["Pretraga...", "Pretraži...", "Iskanje...", "Search...", "Cerca...", "Suchen...", "Rechercher..."],
  of: ["od", "od", "od", "of", "di", "von", "sur"],
  preview: ["Pregled", "Pregled", "Predogled", "Preview", "Anteprima", "Vorschau", "Aperçu"],
  refresh: ["Osvježi", "Osvježi", "Osveži", "Refresh", "Aggiorna", "Aktualisieren", "Actualiser"],
  deleteQuery: ["Obriši upit", "Izbriši upit", "Izbriši poizvedbo", "Delete query", "Elimina query", "Abfrage löschen", "Supprimer la requête"],
  structure: ["struktura", "struktura", "struktura", "structure", "struttura", "Struktur", "structure"],
  view: ["Pogled", "Pogled", "Pogled", "View", "Vista", "View", "Vue"],
  cancel: ["Otkaži", "Odustani", "Prekliči", "Cancel", "Annulla", "Abbrechen", "Annuler"],
  close: ["Zatvori", "Zatvori", "Zapri", "Close", "Chiudi", "Schließen", "Fermer"],
  back: ["Nazad", "Natrag", "Nazaj", "Back", "Indietro", "Zurück", "Retour"],
  create: ["Napravi", "Stvori", "Ustvari", "Create", "Crea", "Erstellen", "Créer"],
  ok: ["OK", "U redu", "V redu", "OK", "OK", "OK", "OK"],
} satisfies Record<string, Row>;
