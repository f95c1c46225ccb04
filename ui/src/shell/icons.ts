// Glyphs of the interface, 24 × 24, filled in the current text colour.
export const ICON_PATHS = {
  add: "M11 5h2v6h6v2h-6v6h-2v-6H5v-2h6z",
  close: "M6.4 5 12 10.6 17.6 5 19 6.4 13.4 12 19 17.6 17.6 19 12 13.4 6.4 19 5 17.6 10.6 12 5 6.4z",
  settings:
    "M12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8zm0 2a2 2 0 1 1 0 4 2 2 0 0 1 0-4zM10.5 2h3l.5 2.6 1.6.7 2.2-1.5 2.1 2.1-1.5 2.2.7 1.6 2.6.5v3l-2.6.5-.7 1.6 1.5 2.2-2.1 2.1-2.2-1.5-1.6.7-.5 2.6h-3l-.5-2.6-1.6-.7-2.2 1.5-2.1-2.1 1.5-2.2-.7-1.6L2 13.5v-3l2.6-.5.7-1.6-1.5-2.2 2.1-2.1 2.2 1.5 1.6-.7z",
  search: "M10 3a7 7 0 0 1 5.6 11.2l5.1 5.1-1.4 1.4-5.1-5.1A7 7 0 1 1 10 3zm0 2a5 5 0 1 0 0 10 5 5 0 0 0 0-10z",
  upload: "M11 16V7.8l-3.3 3.3-1.4-1.4L12 4l5.7 5.7-1.4 1.4L13 7.8V16zM5 18h14v2H5z",
  download: "M11 4h2v8.2l3.3-3.3 1.4 1.4L12 16l-5.7-5.7 1.4-1.4 3.3 3.3zM5 18h14v2H5z",
  delete: "M9 3h6l1 2h4v2H4V5h4zM6 8h12l-1 13H7zm3 2v9h2v-9zm4 0v9h2v-9z",
  refresh: "M12 4a8 8 0 0 1 7.7 6h-2.1A6 6 0 1 0 18 14h2.1A8 8 0 1 1 12 4zm5-1h3v6h-6V7h2.6z",
  loader:
    "M11 2h2v5h-2zm0 15h2v5h-2zM2 11h5v2H2zm15 0h5v2h-5zM4.2 5.6l1.4-1.4 3.5 3.5-1.4 1.4zm10.6 10.6 1.4-1.4 3.6 3.6-1.4 1.4zM4.2 18.4l3.5-3.5 1.4 1.4-3.5 3.5zM14.8 7.8l3.6-3.6 1.4 1.4-3.6 3.6z",
  filter: "M3 5h18l-7 8v6l-4 2v-8z",
  menu: "M3 6h18v2H3zm0 5h18v2H3zm0 5h18v2H3z",
  check: "m9 16.2-4.2-4.2-1.4 1.4L9 19 21 7l-1.4-1.4z",
  warning: "M12 2 1 21h22zm-1 7h2v6h-2zm0 8h2v2h-2z",
  save: "M5 3h11l4 4v12a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V4a1 1 0 0 1 1-1zm2 2v4h8V5zm5 8a3 3 0 1 0 0 6 3 3 0 0 0 0-6z",
  "col-settings": "M3 4h8v16H3zm2 2v12h4V6zm8-2h8v16h-8zm2 2v12h4V6z",
  file: "M6 2h8l6 6v12a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2zm7 1.5V9h5.5zM6 4v16h12V11h-7V4z",
  key: "M7 9a5 5 0 0 1 9.6-2H22v4h-2v3h-3v-3h-.4A5 5 0 1 1 7 9zm5-2a3 3 0 1 0 0 6 3 3 0 0 0 0-6z",
  lock: "M12 2a5 5 0 0 1 5 5v3h2v12H5V10h2V7a5 5 0 0 1 5-5zm0 2a3 3 0 0 0-3 3v3h6V7a3 3 0 0 0-3-3zm-5 8v8h10v-8z",
  plug: "M8 2h2v5h4V2h2v5h2v5a6 6 0 0 1-5 5.9V22h-2v-4.1A6 6 0 0 1 6 12V7h2z",
  link: "M10.6 13.4a1 1 0 0 1 0-1.4l3.5-3.5 1.4 1.4-3.5 3.5a1 1 0 0 1-1.4 0zM8 11l-2.1 2.1a3 3 0 0 0 4.2 4.2L12 15.4l1.4 1.4-2 2A5 5 0 0 1 4.5 11.7l2.1-2.1zm8 2 2.1-2.1a3 3 0 0 0-4.2-4.2L12 8.6l-1.4-1.4 2-2a5 5 0 0 1 7.1 7.1l-2.1 2.1z",
  folder: "M3 5h7l2 2h9v12H3zm2 4v8h14V9z",
  "folder-open": "M3 5h7l2 2h8v3h2l-3 9H3zm2 4v5.5L6.8 10H18V9zm3.2 3-2 5h11.4l1.7-5z",
  transfer: "M7 4 3 8l4 4V9h10V7H7zm10 8v3H7v2h10v3l4-4z",
  stop: "M6 6h12v12H6z",
  undo: "M12.5 8A8 8 0 0 1 20 13.5l-2 .6A6 6 0 0 0 12.5 10H8v3L3 9l5-4v3z",
  back: "M20 11H7.8l5.6-5.6L12 4l-8 8 8 8 1.4-1.4L7.8 13H20z",
  keyboard:
    "M3 6h18v12H3zm2 2v8h14V8zm1 1h2v2H6zm3 0h2v2H9zm3 0h2v2h-2zm3 0h3v2h-3zM6 12h2v2H6zm3 0h6v2H9zm7 0h2v2h-2z",
  copy: "M8 3h11v13h-2V5H8zM5 7h10v14H5zm2 2v10h6V9z",
  hourglass: "M6 2h12v5l-4 5 4 5v5H6v-5l4-5-4-5zm2 2v2.3l4 5 4-5V4zm4 8.7-4 5V20h8v-2.3z",
  eye: "M12 5c5 0 9 4.5 10 7-1 2.5-5 7-10 7S3 14.5 2 12c1-2.5 5-7 10-7zm0 2a5 5 0 1 0 0 10 5 5 0 0 0 0-10zm0 2.5a2.5 2.5 0 1 1 0 5 2.5 2.5 0 0 1 0-5z",
  users:
    "M9 4a4 4 0 1 1 0 8 4 4 0 0 1 0-8zm0 2a2 2 0 1 0 0 4 2 2 0 0 0 0-4zm-7 14c0-3.3 3.1-6 7-6s7 2.7 7 6h-2c0-2.2-2.2-4-5-4s-5 1.8-5 4zm14-8.1a3 3 0 0 0 0-5.8V4a5 5 0 0 1 0 9.8zM18 14c2.4.7 4 2.8 4 6h-2c0-2-1-3.4-2.5-4z",
  map: "M3 5l6-2 6 2 6-2v16l-6 2-6-2-6 2zm6 0v14l6 2V7z",
  microscope: "M9 2h4v2h-1v7h-2V4H9zm-3 18h12v2H6zm9-9a5 5 0 0 1-2 9.6V18.5a3 3 0 0 0 1-5.6zM8 12h6v2H8z",
  database:
    "M12 2c4.4 0 8 1.6 8 3.5v13c0 1.9-3.6 3.5-8 3.5s-8-1.6-8-3.5v-13C4 3.6 7.6 2 12 2zm0 2C8.7 4 6 5 6 5.5S8.7 7 12 7s6-1 6-1.5S15.3 4 12 4zM6 8.3v3.2c0 .5 2.7 1.5 6 1.5s6-1 6-1.5V8.3c-1.5.7-3.6 1.2-6 1.2s-4.5-.5-6-1.2zm0 6v4.2c0 .5 2.7 1.5 6 1.5s6-1 6-1.5v-4.2c-1.5.7-3.6 1.2-6 1.2s-4.5-.5-6-1.2z",
  "hard-drive": "M4 13 6.5 4h11L20 13v7H4zm2.2-1h11.6l-1.8-6H8zM6 14v4h12v-4zm9 1h2v2h-2z",
  windows: "M3 5.5 10 4.5v7H3zm8-1.2L21 3v8.5H11zM3 12.5h7v7l-7-1zm8 0h10V21l-10-1.3z",
  calendar: "M7 2h2v2h6V2h2v2h3v17H4V4h3zm-1 7v10h12V9zm2 2h3v3H8z",
  hashtag: "M9.5 3h2l-.7 5h4l.7-5h2l-.7 5H20v2h-3.5l-.6 4H19v2h-3.4l-.7 5h-2l.7-5h-4l-.7 5h-2l.7-5H4v-2h3.5l.6-4H5V8h3.4zm1 7-.6 4h4l.6-4z",
  calculator: "M6 2h12a1 1 0 0 1 1 1v18a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V3a1 1 0 0 1 1-1zm1 2v4h10V4zm0 6v2h2v-2zm4 0v2h2v-2zm4 0v2h2v-2zm-8 4v2h2v-2zm4 0v2h2v-2zm4 0v6h2v-6zm-8 4v2h2v-2zm4 0v2h2v-2z",
  "ai-generate-2":
    "M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2zm0 2v14h14V5zm7 2 1.3 3.7L17 12l-3.7 1.3L12 17l-1.3-3.7L7 12l3.7-1.3z",
  minus: "M5 11h14v2H5z",
  query: "M3 4h18v16H3zm2 2v12h14V6zm1.6 3.4L8 8l4 4-4 4-1.4-1.4 2.6-2.6zM12 15h5v2h-5z",
  "table-structure": "M3 4h18v16H3zM5 10v4h5v-4zm7 0v4h7v-4zM5 16v2h5v-2zm7 0v2h7v-2z",
  "data-search": "M3 5h12v2H3zm0 4h7v2H3zm0 4h5v2H3zm12-3a4 4 0 0 1 3.2 6.4l2.9 2.9-.8.8-2.9-2.9A4 4 0 1 1 15 10zm0 2a2 2 0 1 0 0 4 2 2 0 0 0 0-4z",
  "er-diagram": "M2 4h8v6H2zm12 10h8v6h-8zM6 10h2v5h6v2H6z",
  "task-scheduler": "M12 2a10 10 0 1 1 0 20 10 10 0 0 1 0-20zm0 2a8 8 0 1 0 0 16 8 8 0 0 0 0-16zm-1 3h2v4.6l3.2 3.2-1.4 1.4L11 12.4z",
  "query-profiler": "M3 19h18v2H3zM5 11h3v7H5zm5.5-5h3v12h-3zM16 9h3v9h-3z",
  "trigger-editor": "M13 2 4 14h7l-1 8 9-12h-7z",
  knowledge:
    "M2 5h7a3 3 0 0 1 3 2 3 3 0 0 1 3-2h7v14h-7a2 2 0 0 0-2 1h-2a2 2 0 0 0-2-1H2zm2 2v10h5c.8 0 1.5.2 2 .6V8.5C11 7.7 10.2 7 9 7zm16 0h-5c-1.2 0-2 .7-2 1.5v9.1c.5-.4 1.2-.6 2-.6h5z",
} as const satisfies Record<string, string>;

// Only a name of the set can be drawn: a misspelt or missing one fails to
// compile instead of drawing nothing.
export type IconName = keyof typeof ICON_PATHS;

const KIND_ICON: Record<string, IconName> = {
  query: "file",
  "table-structure": "settings",
  "er-diagram": "map",
  "user-management": "users",
  "privilege-manager": "key",
  "procedure-editor": "settings",
  "data-search": "search",
  "trigger-editor": "link",
  "visual-query": "link",
  knowledge: "microscope",
  "backup-restore": "save",
  "data-compare": "transfer",
  "query-profiler": "microscope",
  "process-list": "hourglass",
  "structure-compare": "transfer",
  "task-scheduler": "hourglass",
  "query-split": "col-settings",
  "data-transfer": "transfer",
  "view-editor": "eye",
  "table-history": "undo",
};

export function tabKindIcon(kind: string): IconName {
  return KIND_ICON[kind] ?? "file";
}
