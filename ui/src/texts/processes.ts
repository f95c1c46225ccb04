// Process list tab: its toolbar, columns and empty state.
// One row per key, in the order of LANGUAGES: bs, hr, sl, en, it, de, fr.
import type { Row } from "./row";

export const PROCESS_TEXTS = {
  plAutoRefresh: ["Auto-osvježavanje (3s)", "Automatsko osvježavanje (3s)", "Samodejna osvežitev (3s)", "Auto-refresh (3s)", "Aggiornamento automatico (3s)", "Automatisch aktualisieren (3s)", "Actualisation auto (3s)"],
  plKillSelected: [
    "Prekini {n} proces|Prekini {n} procesa|Prekini {n} procesa",
    "Prekini {n} proces|Prekini {n} procesa|Prekini {n} procesa",
    "Prekini {n} proces|Prekini {n} procesa|Prekini {n} procese|Prekini {n} procesov",
    "Kill {n} process|Kill {n} processes",
    "Termina {n} processo|Termina {n} processi",
    "{n} Prozess beenden|{n} Prozesse beenden",
    "Arrêter {n} processus|Arrêter {n} processus",
  ],
  plCount: [
    "{n} proces|{n} procesa|{n} procesa",
    "{n} proces|{n} procesa|{n} procesa",
    "{n} proces|{n} procesa|{n} procesi|{n} procesov",
    "{n} process|{n} processes",
    "{n} processo|{n} processi",
    "{n} Prozess|{n} Prozesse",
    "{n} processus|{n} processus",
  ],
  plEmpty: ["Nema aktivnih procesa", "Nema aktivnih procesa", "Ni aktivnih procesov", "No active processes", "Nessun processo attivo", "Keine aktiven Prozesse", "Aucun processus actif"],
  plInfoHint: ["Klikni za prikaz punog upita", "Klikni za prikaz punog upita", "Kliknite za prikaz celotne poizvedbe", "Click to show the full statement", "Clicca per vedere l'istruzione completa", "Klicken, um die ganze Anweisung zu sehen", "Cliquer pour voir l'instruction complète"],
  plColId: ["ID", "ID", "ID", "ID", "ID", "ID", "ID"],
  plColUser: ["Korisnik", "Korisnik", "Uporabnik", "User", "Utente", "Benutzer", "Utilisateur"],
  plColHost: ["Host", "Host", "Gostitelj", "Host", "Host", "Host", "Hôte"],
  plColDb: ["Baza", "Baza", "Baza", "DB", "DB", "DB", "Base"],
  plColCommand: ["Komanda", "Naredba", "Ukaz", "Command", "Comando", "Befehl", "Commande"],
  plColTime: ["Vrijeme (s)", "Vrijeme (s)", "Čas (s)", "Time (s)", "Tempo (s)", "Zeit (s)", "Durée (s)"],
  plColState: ["Stanje", "Stanje", "Stanje", "State", "Stato", "Zustand", "État"],
  plColInfo: ["Info", "Info", "Info", "Info", "Info", "Info", "Info"],
} satisfies Record<string, Row>;
