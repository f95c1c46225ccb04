// The written rows of every screen group, seven languages each. The page
// takes only LANGUAGES from here: the build makes one table per language of
// the rows (vite.config.ts), and the tests read the rows themselves.
import { ADMIN_TEXTS } from "../admin";
import { AI_TEXTS } from "../ai";
import { ASSISTANT_TEXTS } from "../assistant";
import { CHROME_TEXTS } from "../chrome";
import { COMMON_TEXTS } from "../common";
import { CONNECTION_TEXTS } from "../connections";
import { DIALOG_TEXTS } from "../dialogs";
import { BACKUP_TEXTS } from "../backup";
import { EDITOR_TEXTS } from "../editor";
import { ERDIAGRAM_TEXTS } from "../erdiagram";
import { EXPORT_TEXTS } from "../exportdialog";
import { IMPORT_TEXTS } from "../importwizard";
import { FEEDBACK_TEXTS } from "../feedback";
import { GRID_TEXTS } from "../grid";
import { MENU_TEXTS } from "../menus";
import { PROFILER_TEXTS } from "../profiler";
import { PROCESS_TEXTS } from "../processes";
import { STRUCTCOMPARE_TEXTS } from "../structcompare";
import { DATACOMPARE_TEXTS } from "../datacompare";
import { DATASEARCH_TEXTS } from "../datasearch";
import { QUERYBUILDER_TEXTS } from "../querybuilder";
import { SAMPLEDUMP_TEXTS } from "../sampledump";
import { SCHEMA_TEXTS } from "../schema";
import { SIDEBAR_TEXTS } from "../sidebar";
import { TRANSFERWIZARD_TEXTS } from "../transferwizard";
import { XMLIMPORT_TEXTS } from "../xmlimport";
import { TOOLS_TEXTS } from "../tools";

// Every key belongs to exactly one group (the tests check it): a key in two
// groups would silently take the later group's row.
// The order of the texts in every row.
export const LANGUAGES = ["bs", "hr", "sl", "en", "it", "de", "fr"] as const;
export type Language = (typeof LANGUAGES)[number];

export const TEXT_GROUPS = {
  menus: MENU_TEXTS,
  connections: CONNECTION_TEXTS,
  sidebar: SIDEBAR_TEXTS,
  editor: EDITOR_TEXTS,
  grid: GRID_TEXTS,
  dialogs: DIALOG_TEXTS,
  exportdialog: EXPORT_TEXTS,
  importwizard: IMPORT_TEXTS,
  sampledump: SAMPLEDUMP_TEXTS,
  datasearch: DATASEARCH_TEXTS,
  transferwizard: TRANSFERWIZARD_TEXTS,
  xmlimport: XMLIMPORT_TEXTS,
  backup: BACKUP_TEXTS,
  schema: SCHEMA_TEXTS,
  admin: ADMIN_TEXTS,
  assistant: ASSISTANT_TEXTS,
  common: COMMON_TEXTS,
  chrome: CHROME_TEXTS,
  feedback: FEEDBACK_TEXTS,
  querybuilder: QUERYBUILDER_TEXTS,
  erdiagram: ERDIAGRAM_TEXTS,
  profiler: PROFILER_TEXTS,
  processes: PROCESS_TEXTS,
  structcompare: STRUCTCOMPARE_TEXTS,
  datacompare: DATACOMPARE_TEXTS,
  ai: AI_TEXTS,
  tools: TOOLS_TEXTS,
} as const;

export const WRITTEN = {
  ...MENU_TEXTS,
  ...CONNECTION_TEXTS,
  ...SIDEBAR_TEXTS,
  ...EDITOR_TEXTS,
  ...GRID_TEXTS,
  ...DIALOG_TEXTS,
  ...EXPORT_TEXTS,
  ...IMPORT_TEXTS,
  ...SAMPLEDUMP_TEXTS,
  ...DATASEARCH_TEXTS,
  ...TRANSFERWIZARD_TEXTS,
  ...XMLIMPORT_TEXTS,
  ...BACKUP_TEXTS,
  ...SCHEMA_TEXTS,
  ...ADMIN_TEXTS,
  ...ASSISTANT_TEXTS,
  ...COMMON_TEXTS,
  ...CHROME_TEXTS,
  ...FEEDBACK_TEXTS,
  ...QUERYBUILDER_TEXTS,
  ...ERDIAGRAM_TEXTS,
  ...PROFILER_TEXTS,
  ...PROCESS_TEXTS,
  ...STRUCTCOMPARE_TEXTS,
  ...DATACOMPARE_TEXTS,
  ...AI_TEXTS,
  ...TOOLS_TEXTS,
};

export type TextKey = keyof typeof WRITTEN;
export type Texts = Record<TextKey, string>;
