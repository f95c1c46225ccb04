import type { TextKey } from "../texts";
// Labels: a text key for the system font, else the font's own name.
export const UI_FONTS: Array<[string, string]> = [
  ["setFontSystem", "system-ui, -apple-system, sans-serif"],
  ["Inter", '"Inter", system-ui, sans-serif'],
  ["Segoe UI", '"Segoe UI", system-ui, sans-serif'],
  ["Roboto", '"Roboto", system-ui, sans-serif'],
  ["Arial", "Arial, sans-serif"],
  ["Monospace", "monospace"],
];

export const GRID_FONTS: Array<[string, string]> = [
  ["setFontSystemMono", "ui-monospace, Consolas, monospace"],
  ["Consolas", "Consolas, monospace"],
  ["JetBrains Mono", '"JetBrains Mono", monospace'],
  ["Fira Code", '"Fira Code", monospace'],
  ["Cascadia Code", '"Cascadia Code", monospace'],
  ["Courier New", '"Courier New", monospace'],
];

export const UI_SIZES = [8, 9, 10, 11, 12, 13, 14, 15, 16];
export const GRID_SIZES = [8, 9, 10, 11, 12, 13, 14];

export const LANGUAGE_BUTTONS: Array<[string, string]> = [
  ["bs", "Bosanski"],
  ["hr", "Hrvatski"],
  ["sl", "Slovenščina"],
  ["en", "English"],
  ["it", "Italiano"],
  ["de", "Deutsch"],
  ["fr", "Français"],
];


// Keys are key caps; the descriptions and group titles are text keys.
export const SHORTCUT_GROUPS: Array<{ group: TextKey; rows: Array<[Array<string | TextKey>, TextKey]> }> = [
  {
    group: "scGroupEditor",
    rows: [
      [["F5", "Ctrl+Enter"], "scRun"],
      [["F6"], "scExplain"],
      [["Ctrl+Shift+F"], "scFormat"],
      [["Ctrl+T"], "scNewTab"],
    ],
  },
  {
    group: "scGroupGrid",
    rows: [
      [["Enter", "F2"], "scEditCell"],
      [["Escape"], "scCancelEdit"],
      [["Tab"], "scNextCell"],
      [["↑ ↓ ← →"], "scNavigate"],
      [["scShiftClick"], "scRange"],
      [["Ctrl+C"], "scCopy"],
      [["Ctrl+V"], "scPaste"],
      [["Ctrl+S"], "scSave"],
      [["Delete"], "scSetNull"],
    ],
  },
  {
    group: "scGroupNav",
    rows: [
      [["F1", "?"], "scShortcuts"],
      [["Ctrl+W"], "scCloseTab"],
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

// The grid font preview's sample table: data, shown the same in every language.
export const PREVIEW_COLUMNS = ["id", "name", "email"];
export const PREVIEW_ROWS: Array<[number, string | null, string | null]> = [
  [1, "Amra Hodžić", "amra.hodzic@example.com"],
  [2, "Ivan Kovač", "ivan.kovac@example.com"],
  [3, null, null],
];
