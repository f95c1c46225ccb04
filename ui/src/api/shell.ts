// Typed calls of the desktop shell: the program's version, new windows, the
// native file dialogs and the desktop's opener. A picker answers null when
// the dialog was cancelled.
import { invoke } from "../ipc";

export interface AppVersion {
  version: string;
  build: string;
}

export const getAppVersion = () => invoke<AppVersion>("get_app_version");

// What no window heard while it was away; each text is answered once.
export const takeUnheardOutcomes = () => invoke<string[]>("take_unheard_outcomes");

// The texts of the desktop window's own close question.
export interface CloseQuestion {
  title: string;
  text: string;
  detail: string;
  leave: string;
  stay: string;
  silent_title: string;
  silent_text: string;
  silent_detail: string;
  close_anyway: string;
  wait: string;
}
export const setCloseQuestion = (q: CloseQuestion) => invoke<void>("set_close_question", { ...q });

export const openDetachedWindow = (key: string, title: string) => invoke<void>("open_detached_window", { key, title });

export const pickDbFile = () => invoke<string | null>("pick_db_file");

export const pickSaveSqlFile = (defaultName: string) => invoke<string | null>("pick_save_sql_file", { defaultName });

export const selectFolder = () => invoke<string | null>("select_folder");

export const openUrl = (url: string) => invoke<void>("plugin:opener|open_url", { url });

// Asks the desktop shell to close every window as its close button does;
// false in browser mode, where the shell has no window of its own.
export const quitWindows = () => invoke<boolean>("plugin:window|quit");

export const windowMode = () => invoke<"window" | "browser">("plugin:window|mode");
