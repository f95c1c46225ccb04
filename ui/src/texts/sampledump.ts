// SQL dump with sample data: rows per table, parent rows and the summary.
// One row per key, in the order of LANGUAGES: bs, hr, sl, en, it, de, fr.
import type { Row } from "./row";

export const SAMPLEDUMP_TEXTS = {
  sdTitle: ["SQL dump s uzorkom podataka", "SQL dump s uzorkom podataka", "Izpis SQL z vzorcem podatkov", "SQL Dump with Sample Data", "Dump SQL con dati di esempio", "SQL-Dump mit Beispieldaten", "Dump SQL avec échantillon de données"],
  sdRows: ["Redova po odabranoj tabeli", "Redaka po odabranoj tablici", "Vrstic na izbrano tabelo", "Rows per selected table", "Righe per tabella selezionata", "Zeilen pro ausgewählter Tabelle", "Lignes par table sélectionnée"],
  sdFromStart: ["Od početka", "Od početka", "Od začetka", "From the start", "Dall'inizio", "Vom Anfang", "Depuis le début"],
  sdFromEnd: ["Od kraja", "Od kraja", "Od konca", "From the end", "Dalla fine", "Vom Ende", "Depuis la fin"],
  sdParents: [
    "Uključi povezane redove iz roditeljskih tabela (strani ključevi)",
    "Uključi povezane retke iz roditeljskih tablica (strani ključevi)",
    "Vključi povezane vrstice iz nadrejenih tabel (tuji ključi)",
    "Include related rows from parent tables (foreign keys)",
    "Includi le righe collegate delle tabelle padre (chiavi esterne)",
    "Verknüpfte Zeilen aus übergeordneten Tabellen einbeziehen (Fremdschlüssel)",
    "Inclure les lignes liées des tables parentes (clés étrangères)",
  ],
  sdParentsHint: [
    "Izvoze se i redovi na koje uzorak pokazuje (tranzitivno), pa dump može sadržavati više redova od zadanog broja i tabele koje nisi odabrao. Tabele koje zavise od uzorka (djeca) se ne uključuju.",
    "Izvoze se i retci na koje uzorak pokazuje (tranzitivno), pa dump može sadržavati više redaka od zadanog broja i tablice koje nisi odabrao. Tablice koje ovise o uzorku (djeca) ne uključuju se.",
    "Izvozijo se tudi vrstice, na katere kaže vzorec (tranzitivno), zato lahko izpis vsebuje več vrstic od podanega števila in tabele, ki jih niste izbrali. Tabele, ki so odvisne od vzorca (podrejene), niso vključene.",
    "Rows the sample points at are exported too (transitively), so the dump can hold more rows than the number given, and tables you did not select. Tables that depend on the sample (children) are not pulled in.",
    "Vengono esportate anche le righe a cui il campione fa riferimento (in modo transitivo), quindi il dump può contenere più righe del numero indicato e tabelle non selezionate. Le tabelle che dipendono dal campione (figlie) non vengono incluse.",
    "Zeilen, auf die die Stichprobe verweist, werden ebenfalls exportiert (transitiv); der Dump kann daher mehr Zeilen als angegeben und nicht ausgewählte Tabellen enthalten. Tabellen, die von der Stichprobe abhängen (Kinder), werden nicht einbezogen.",
    "Les lignes référencées par l'échantillon sont aussi exportées (de façon transitive) : le dump peut donc contenir plus de lignes que le nombre indiqué, ainsi que des tables non sélectionnées. Les tables qui dépendent de l'échantillon (enfants) ne sont pas incluses.",
  ],
  sdSelected: ["Odabrane tabele", "Odabrane tablice", "Izbrane tabele", "Selected tables", "Tabelle selezionate", "Ausgewählte Tabellen", "Tables sélectionnées"],
  sdAdded: ["Dodano zbog stranih ključeva", "Dodano zbog stranih ključeva", "Dodano zaradi tujih ključev", "Added because of foreign keys", "Aggiunte per via delle chiavi esterne", "Wegen Fremdschlüsseln hinzugefügt", "Ajoutées en raison des clés étrangères"],
  sdVia: ["preko: {tables}", "preko: {tables}", "prek: {tables}", "via: {tables}", "tramite: {tables}", "über: {tables}", "via : {tables}"],
  sdNoPk: [
    "nema primarnog ključa — redovi dolaze redoslijedom koji vrati server",
    "nema primarnog ključa — retci dolaze redoslijedom koji vrati poslužitelj",
    "ni primarnega ključa — vrstice pridejo v vrstnem redu, ki ga vrne strežnik",
    "no primary key — rows come in whatever order the server returns them",
    "nessuna chiave primaria — le righe arrivano nell'ordine restituito dal server",
    "kein Primärschlüssel — die Zeilen kommen in der Reihenfolge, die der Server liefert",
    "pas de clé primaire — les lignes arrivent dans l'ordre renvoyé par le serveur",
  ],
  sdExport: ["Izvezi…", "Izvezi…", "Izvozi…", "Export…", "Esporta…", "Exportieren…", "Exporter…"],
  sdRunning: ["Izvozim…", "Izvozim…", "Izvažam…", "Exporting…", "Esportazione…", "Wird exportiert…", "Exportation…"],
  sdDone: [
    "Izvezeno tabela: {tables}, ukupno redova: {rows}. Datoteka:",
    "Izvezeno tablica: {tables}, ukupno redaka: {rows}. Datoteka:",
    "Izvoženih tabel: {tables}, skupaj vrstic: {rows}. Datoteka:",
    "Exported {tables} tables, {rows} rows in total. File:",
    "Esportate {tables} tabelle, {rows} righe in totale. File:",
    "{tables} Tabellen mit insgesamt {rows} Zeilen exportiert. Datei:",
    "{tables} tables exportées, {rows} lignes au total. Fichier :",
  ],
  sdColAdded: ["Od toga povezanih", "Od toga povezanih", "Od tega povezanih", "Of which related", "Di cui collegate", "Davon verknüpft", "Dont liées"],
} satisfies Record<string, Row>;
