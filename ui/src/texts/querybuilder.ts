// Visual query builder.
// One row per key, in the order of LANGUAGES: bs, hr, sl, en, it, de, fr.
import type { Row } from "./row";

export const QUERYBUILDER_TEXTS = {
  vqbSelectAll: ["* (sve)", "* (sve)", "* (vse)", "* (all)", "* (tutte)", "* (alle)", "* (toutes)"],
  vqbOptions: ["Opcije", "Opcije", "Možnosti", "Options", "Opzioni", "Optionen", "Options"],
  vqbValuePh: ["vrijednost", "vrijednost", "vrednost", "value", "valore", "Wert", "valeur"],
  vqbAddCondition: ["Dodaj uvjet", "Dodaj uvjet", "Dodaj pogoj", "Add condition", "Aggiungi condizione", "Bedingung hinzufügen", "Ajouter une condition"],
  vqbNoConditions: [
    "Nema uvjeta. Klikni + da dodaš.",
    "Nema uvjeta. Klikni + za dodavanje.",
    "Ni pogojev. Kliknite + za dodajanje.",
    "No conditions. Click + to add one.",
    "Nessuna condizione. Fai clic su + per aggiungerne una.",
    "Keine Bedingungen. Klicke +, um eine hinzuzufügen.",
    "Aucune condition. Cliquez sur + pour en ajouter une.",
  ],
  vqbNoLimitPh: ["bez limita", "bez ograničenja", "brez omejitve", "no limit", "nessun limite", "kein Limit", "sans limite"],
  vqbNoLimit: ["Bez limita", "Bez ograničenja", "Brez omejitve", "No limit", "Nessun limite", "Kein Limit", "Sans limite"],
  vqbAddTablesHint: ["Dodaj tabele na canvas.", "Dodaj tablice na platno.", "Dodajte tabele na platno.", "Add tables to the canvas.", "Aggiungi tabelle all'area di lavoro.", "Füge Tabellen zur Arbeitsfläche hinzu.", "Ajoutez des tables au canevas."],
  vqbCounts: ["{tables} tabela · {joins} spojeva", "{tables} tablica · {joins} spojeva", "{tables} tabel · {joins} stikov", "{tables} tables · {joins} joins", "{tables} tabelle · {joins} join", "{tables} Tabellen · {joins} Joins", "{tables} tables · {joins} jointures"],
  vqbCopyToEditor: ["Kopiraj u Editor", "Kopiraj u editor", "Kopiraj v urejevalnik", "Copy to Editor", "Copia nell'editor", "In den Editor kopieren", "Copier dans l'éditeur"],
  vqbCopyToEditorTitle: ["Otvori query u SQL editoru", "Otvori upit u SQL editoru", "Odpri poizvedbo v urejevalniku SQL", "Open the query in the SQL editor", "Apri la query nell'editor SQL", "Abfrage im SQL-Editor öffnen", "Ouvrir la requête dans l'éditeur SQL"],
  vqbOpenInEditor: ["Otvori u SQL editoru", "Otvori u SQL editoru", "Odpri v urejevalniku SQL", "Open in the SQL editor", "Apri nell'editor SQL", "Im SQL-Editor öffnen", "Ouvrir dans l'éditeur SQL"],
  vqbAddToCanvas: ["Dodaj na canvas", "Dodaj na platno", "Dodaj na platno", "Add to the canvas", "Aggiungi all'area di lavoro", "Zur Arbeitsfläche hinzufügen", "Ajouter au canevas"],
  vqbAlreadyAdded: ["Već dodano", "Već dodano", "Že dodano", "Already added", "Già aggiunta", "Bereits hinzugefügt", "Déjà ajoutée"],
  vqbNoTables: ["Nema tabela", "Nema tablica", "Ni tabel", "No tables", "Nessuna tabella", "Keine Tabellen", "Aucune table"],
  vqbCanvasHint: [
    "Klikni + pored tabele da je dodaš · Spoji kolone povlačenjem za JOIN",
    "Klikni + pokraj tablice za dodavanje · Spoji stupce povlačenjem za JOIN",
    "Kliknite + ob tabeli, da jo dodate · Povežite stolpce z vlečenjem za JOIN",
    "Click + next to a table to add it · Drag between columns to JOIN them",
    "Fai clic su + accanto a una tabella per aggiungerla · Trascina tra le colonne per un JOIN",
    "Klicke + neben einer Tabelle, um sie hinzuzufügen · Ziehe zwischen Spalten für einen JOIN",
    "Cliquez sur + à côté d'une table pour l'ajouter · Glissez entre les colonnes pour un JOIN",
  ],
  vqbResultRows: ["{n} redova · {ms}ms", "{n} redaka · {ms}ms", "{n} vrstic · {ms}ms", "{n} rows · {ms}ms", "{n} righe · {ms}ms", "{n} Zeilen · {ms}ms", "{n} lignes · {ms}ms"],
  vqbResetView: ["Reset pogleda", "Vrati pogled", "Ponastavi pogled", "Reset the view", "Ripristina la vista", "Ansicht zurücksetzen", "Réinitialiser la vue"],
  vqbEditorTitle: ["Visual Query", "Vizualni upit", "Vizualna poizvedba", "Visual Query", "Query visuale", "Visuelle Abfrage", "Requête visuelle"],
  vqbRemoveTable: ["Ukloni sa canvasa", "Ukloni s platna", "Odstrani s platna", "Remove from the canvas", "Rimuovi dall'area di lavoro", "Von der Arbeitsfläche entfernen", "Retirer du canevas"],
  vqbRemoveJoin: ["Ukloni join", "Ukloni spoj", "Odstrani stik", "Remove the join", "Rimuovi il join", "Join entfernen", "Supprimer la jointure"],
  vqbNoTablesSql: ["-- Dodaj tabele da sastaviš upit", "-- Dodajte tablice da sastavite upit", "-- Dodajte tabele, da sestavite poizvedbo", "-- Add tables to build the query", "-- Aggiungi tabelle per comporre la query", "-- Tabellen hinzufügen, um die Abfrage zu bauen", "-- Ajoutez des tables pour construire la requête"],
} satisfies Record<string, Row>;
