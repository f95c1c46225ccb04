// The start sheet: what the shell, the connection manager and the tree draw,
// in the order these sheets always had. The sheets of the screens and dialogs
// that load on demand are imported by the modules that draw them and come
// with their chunks, placed before this one (vite.config.ts), so the theme's
// rules, last here, stay last. The cascade's order of every sheet, first to
// last: ai, connections, treeDialogs, sidebar, importwizard, runsql,
// createtable, exportdialog, xmlimport, shell, editor, grid, querybuilder, er,
// profiler, processes, datasearch, history, structcompare, datacompare,
// knowledge, triggers, structure, viewedit, privileges, routines,
// transferwizard, scheduler, spliteditor, backup, theme.
import "../connections/connections.css";
import "../sidebar/treeDialogs.css";
import "../sidebar/sidebar.css";
import "../shell/shell.css";
import "./theme.css";
