// AI connection editor: texts added beside the assistant's own rows.
// One row per key, in the order of LANGUAGES: bs, hr, sl, en, it, de, fr.
import type { Row } from "./row";

export const AI_TEXTS = {
  aiConnTokenKeep: [
    "Prazno = zadrži sačuvani ključ",
    "Prazno = zadrži spremljeni ključ",
    "Prazno = obdrži shranjeni ključ",
    "Leave empty to keep the saved key",
    "Vuoto = mantieni la chiave salvata",
    "Leer lassen, um den gespeicherten Schlüssel zu behalten",
    "Laisser vide pour garder la clé enregistrée",
  ],
} satisfies Record<string, Row>;
