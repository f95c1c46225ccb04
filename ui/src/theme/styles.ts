// Every style sheet of the interface, in the order the cascade has always
// had them, loaded with the page as one file (vite.config.ts: no split
// style sheets). Screens whose code loads on demand keep their rules here,
// so a screen drawn later never reorders the rules of those already shown.
import "../ai/ai.css";
import "../connections/connections.css";
import "../sidebar/treeDialogs.css";
import "../sidebar/sidebar.css";
import "../importwizard/importwizard.css";
import "../runsql/runsql.css";
import "../createtable/createtable.css";
import "../exportdialog/exportdialog.css";
import "../xmlimport/xmlimport.css";
import "../shell/shell.css";
import "../editor/editor.css";
import "../grid/grid.css";
import "../querybuilder/querybuilder.css";
import "../er/er.css";
import "../profiler/profiler.css";
import "../processes/processes.css";
import "../datasearch/datasearch.css";
import "../history/history.css";
import "../structcompare/structcompare.css";
import "../datacompare/datacompare.css";
import "../knowledge/knowledge.css";
import "../triggers/triggers.css";
import "../structure/structure.css";
import "../viewedit/viewedit.css";
import "../privileges/privileges.css";
import "../routines/routines.css";
import "../transferwizard/transferwizard.css";
import "../scheduler/scheduler.css";
import "../spliteditor/spliteditor.css";
import "../backup/backup.css";
import "./theme.css";
