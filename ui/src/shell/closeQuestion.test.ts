import { describe, expect, it } from "vitest";
import { createAppStore } from "../store/appStore";
import type { CloseQuestion } from "../api/shell";
import { keepCloseQuestionInLanguage } from "./closeQuestion";

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the desktop window's close question follows the page's language", () => {
  it("is given at start and again at each change of language, once per language", async () => {
    const store = createAppStore();
    const sent: CloseQuestion[] = [];
    const stop = keepCloseQuestionInLanguage(async (q) => void sent.push(q), store);
    await settle();
    store.getState().updateSettings({ language: "de" });
    for (let i = 0; i < 50 && sent.length < 2; i++) await settle();
    store.getState().updateSettings({ uiFontSize: 15 });
    await settle();
    stop();
    store.getState().updateSettings({ language: "fr" });
    await settle();
    expect(sent).toEqual([
      {
        title: "Unsaved work",
        text: "This window has work that is not saved.",
        detail: "If you leave, the typed SQL and unsaved edits are lost.",
        leave: "Leave Page",
        stay: "Stay on Page",
        silent_title: "The page does not answer",
        silent_text: "The page of this window does not answer the close.",
        silent_detail: "If you close it anyway, the typed SQL and unsaved edits are lost. If you wait, the page asks once it answers.",
        close_anyway: "Close Anyway",
        wait: "Wait",
      },
      {
        title: "Nicht gespeicherte Arbeit",
        text: "Dieses Fenster enthält Arbeit, die nicht gespeichert ist.",
        detail: "Wenn du die Seite verlässt, gehen das eingegebene SQL und nicht gespeicherte Änderungen verloren.",
        leave: "Seite verlassen",
        stay: "Auf der Seite bleiben",
        silent_title: "Die Seite antwortet nicht",
        silent_text: "Die Seite dieses Fensters antwortet nicht auf das Schließen.",
        silent_detail: "Wenn du trotzdem schließt, gehen das eingegebene SQL und nicht gespeicherte Änderungen verloren. Wenn du wartest, fragt die Seite, sobald sie antwortet.",
        close_anyway: "Trotzdem schließen",
        wait: "Warten",
      },
    ]);
  });
});
