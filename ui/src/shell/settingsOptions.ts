export const UI_FONTS: Array<[string, string]> = [
  ["System UI (default)", "system-ui, -apple-system, sans-serif"],
  ["Inter", '"Inter", system-ui, sans-serif'],
  ["Segoe UI", '"Segoe UI", system-ui, sans-serif'],
  ["Roboto", '"Roboto", system-ui, sans-serif'],
  ["Arial", "Arial, sans-serif"],
  ["Monospace", "monospace"],
];

export const GRID_FONTS: Array<[string, string]> = [
  ["System Mono (default)", "ui-monospace, Consolas, monospace"],
  ["Consolas", "Consolas, monospace"],
  ["JetBrains Mono", '"JetBrains Mono", monospace'],
  ["Fira Code", '"Fira Code", monospace'],
  ["Cascadia Code", '"Cascadia Code", monospace'],
  ["Courier New", '"Courier New", monospace'],
];

export const UI_SIZES = [8, 9, 10, 11, 12, 13, 14, 15, 16];
export const GRID_SIZES = [8, 9, 10, 11, 12, 13, 14];

export const LANGUAGE_BUTTONS: Array<[string, string]> = [
  ["bs", "🇧🇦 Bosanski"],
  ["hr", "🇭🇷 Hrvatski"],
  ["sl", "🇸🇮 Slovenščina"],
  ["en", "🇬🇧 English"],
  ["it", "🇮🇹 Italiano"],
  ["de", "🇩🇪 Deutsch"],
  ["fr", "🇫🇷 Français"],
];

export const ENGINE_EMOJI: Record<string, string> = {
  mysql: "🐬",
  mariadb: "🦭",
  postgres: "🐘",
  sqlite: "📦",
  mssql: "🪟",
};

export const SHORTCUT_GROUPS: Array<{ group: string; rows: Array<[string[], string]> }> = [
  {
    group: "SQL Editor",
    rows: [
      [["F5", "Ctrl+Enter"], "Izvrši upit"],
      [["F6"], "EXPLAIN (execution plan)"],
      [["Ctrl+Shift+F"], "Formatiraj SQL"],
      [["Ctrl+T"], "Novi SQL tab"],
    ],
  },
  {
    group: "DataGrid",
    rows: [
      [["Enter", "F2"], "Uredi odabranu ćeliju"],
      [["Escape"], "Otkaži izmjenu"],
      [["Tab"], "Sljedeća ćelija u redu"],
      [["↑ ↓ ← →"], "Navigacija ćelijama"],
      [["Shift+klik"], "Odaberi opseg ćelija"],
      [["Ctrl+C"], "Kopiraj odabrane ćelije"],
      [["Ctrl+V"], "Zalijepi u ćelije"],
      [["Ctrl+S"], "Sačuvaj izmjene"],
      [["Delete"], "Postavi ćeliju na NULL"],
    ],
  },
  {
    group: "Navigacija",
    rows: [
      [["F1", "?"], "Prikaz prečaca"],
      [["Ctrl+W"], "Zatvori aktivni tab"],
    ],
  },
];

export const TICKET_CONTEXTS = [
  ["general", "ticketContextGeneral"],
  ["connection", "ticketContextConnection"],
  ["sqlEditor", "ticketContextSqlEditor"],
  ["dataGrid", "ticketContextDataGrid"],
  ["tableStruct", "ticketContextTableStruct"],
  ["importExport", "ticketContextImportExport"],
  ["settings", "ticketContextSettings"],
  ["sidebar", "ticketContextSidebar"],
  ["erDiagram", "ticketContextErDiagram"],
] as const;
