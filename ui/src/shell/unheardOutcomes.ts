// What the back end could not tell a window that went away (an import whose
// rows stopped short with its window, some of them stored): asked for when
// the main window starts, each shown as a message, in order.
import { takeUnheardOutcomes } from "../api/shell";
import { currentTexts } from "../texts";
import { alertDialog } from "./dialogs";

export async function showUnheardOutcomes(take: () => Promise<string[]> = takeUnheardOutcomes): Promise<void> {
  let outcomes: string[];
  try {
    outcomes = await take();
  } catch (e) {
    // Nothing to lose: the back end keeps them for the next window that asks.
    console.error("[shell] take_unheard_outcomes:", e);
    return;
  }
  const title = currentTexts().fbWhileAway;
  for (const message of outcomes) void alertDialog({ title, message });
}
