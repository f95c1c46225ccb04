// Feedback across the screens: where an error points, a stop the user asked
// for, a refused connection, unavailable file dialogs, named deletions, which
// server a tab works on.
// One row per key, in the order of LANGUAGES: bs, hr, sl, en, it, de, fr.
import type { Row } from "./row";

export const FEEDBACK_TEXTS = {
  fbErrorAt: ["Red {line}, kolona {column}", "Redak {line}, stupac {column}", "Vrstica {line}, stolpec {column}", "Line {line}, column {column}", "Riga {line}, colonna {column}", "Zeile {line}, Spalte {column}", "Ligne {line}, colonne {column}"],
  fbWhileAway: [
    "Dok prozor nije bio otvoren",
    "Dok prozor nije bio otvoren",
    "Medtem ko okno ni bilo odprto",
    "While the window was closed",
    "Mentre la finestra era chiusa",
    "Während das Fenster geschlossen war",
    "Pendant que la fenêtre était fermée",
  ],
  fbStopped: [
    "Zaustavljeno na vaš zahtjev",
    "Zaustavljeno na vaš zahtjev",
    "Ustavljeno na vašo zahtevo",
    "Stopped at your request",
    "Interrotta su vostra richiesta",
    "Auf Ihren Wunsch angehalten",
    "Arrêtée à votre demande",
  ],
  fbConnRefused: [
    "Server na {address} je odbio konekciju: na tom portu ništa ne prima konekcije, ili ih firewall odbija.",
    "Poslužitelj na {address} odbio je vezu: na tom priključku ništa ne prima veze ili ih vatrozid odbija.",
    "Strežnik na {address} je zavrnil povezavo: na tem vratu nič ne sprejema povezav ali pa jih požarni zid zavrača.",
    "The server at {address} refused the connection: nothing accepts connections on that port, or a firewall turns them away.",
    "Il server su {address} ha rifiutato la connessione: nessuno accetta connessioni su quella porta, oppure un firewall le respinge.",
    "Der Server unter {address} hat die Verbindung abgelehnt: An diesem Port nimmt nichts Verbindungen an, oder eine Firewall weist sie ab.",
    "Le serveur {address} a refusé la connexion : rien n'accepte de connexions sur ce port, ou un pare-feu les rejette.",
  ],
  fbConfirmDeleteNamed: [
    "Obrisati konekciju „{name}”?",
    "Izbrisati vezu „{name}”?",
    "Želite izbrisati povezavo »{name}«?",
    "Delete the connection “{name}”?",
    "Eliminare la connessione «{name}»?",
    "Die Verbindung „{name}“ löschen?",
    "Supprimer la connexion « {name} » ?",
  ],
  fbNoFileDialog: [
    "Dijalozi za datoteke postoje samo u desktop prozoru. Upišite putanju u polje.",
    "Dijalozi za datoteke postoje samo u prozoru aplikacije. Upišite putanju u polje.",
    "Pogovorna okna za datoteke obstajajo le v namiznem oknu. Pot vpišite v polje.",
    "File dialogs exist only in the desktop window. Type the path into the field.",
    "Le finestre di selezione file esistono solo nella finestra desktop. Digitate il percorso nel campo.",
    "Dateidialoge gibt es nur im Desktop-Fenster. Geben Sie den Pfad in das Feld ein.",
    "Les boîtes de dialogue de fichiers n'existent que dans la fenêtre de bureau. Saisissez le chemin dans le champ.",
  ],
  fbTypePath: [
    "Dijalozi za datoteke postoje samo u desktop prozoru. Upišite punu putanju datoteke:",
    "Dijalozi za datoteke postoje samo u prozoru aplikacije. Upišite punu putanju datoteke:",
    "Pogovorna okna za datoteke obstajajo le v namiznem oknu. Vpišite polno pot datoteke:",
    "File dialogs exist only in the desktop window. Type the file's full path:",
    "Le finestre di selezione file esistono solo nella finestra desktop. Digitate il percorso completo del file:",
    "Dateidialoge gibt es nur im Desktop-Fenster. Geben Sie den vollständigen Pfad der Datei ein:",
    "Les boîtes de dialogue de fichiers n'existent que dans la fenêtre de bureau. Saisissez le chemin complet du fichier :",
  ],
  fbTabServer: ["Server", "Poslužitelj", "Strežnik", "Server", "Server", "Server", "Serveur"],
} satisfies Record<string, Row>;
