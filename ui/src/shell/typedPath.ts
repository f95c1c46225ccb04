// Native file dialogs exist only in the desktop window. In a browser a file
// task takes the path the user types instead; every other failure reaches
// the caller, which shows it.
import { getDownloadsDir } from "../api/export";
import { currentTexts } from "../texts";
import { promptDialog } from "./dialogs";
import { serverErrorText } from "./errorText";

// The shell's answer when there is no desktop window to open a dialog on.
const NO_FILE_DIALOG = /file dialogs need the desktop window/i;

export const noFileDialog = (e: unknown) => NO_FILE_DIALOG.test(serverErrorText(e));

// Runs `task()`, which opens the native dialog; when there is none, asks for
// a path (proposing `name` in the downloads folder) and runs `task(path)`.
// Null when the user cancelled the question.
export async function withTypedPath<T>(task: (path?: string) => Promise<T>, ask: { title: string; name?: string }): Promise<T | null> {
  try {
    return await task();
  } catch (e) {
    if (!noFileDialog(e)) throw e;
  }
  const dir = await getDownloadsDir().catch(() => "");
  const proposed = dir ? `${dir.replace(/[\\/]+$/, "")}/${ask.name ?? ""}` : (ask.name ?? "");
  const typed = await promptDialog({ title: ask.title, message: currentTexts().fbTypePath, defaultValue: proposed });
  const path = typed?.trim() ?? "";
  if (path === "" || /[\\/]$/.test(path)) return null;
  return task(path);
}

// A picker that answers a path (or null when cancelled), with a typed path
// standing in for it in a browser.
export const pickOrType = (pick: () => Promise<string | null>, ask: { title: string; name?: string }) =>
  withTypedPath((typed) => (typed !== undefined ? Promise.resolve(typed) : pick()), ask).then((p) => p ?? null);

export const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;
