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
      { title: "Unsaved work", text: "This window has work that is not saved.", detail: "If you leave, the typed SQL and unsaved edits are lost.", leave: "Leave Page", stay: "Stay on Page" },
      {
        title: "Nicht gespeicherte Arbeit",
        text: "Dieses Fenster enthält Arbeit, die nicht gespeichert ist.",
        detail: "Wenn du die Seite verlässt, gehen das eingegebene SQL und nicht gespeicherte Änderungen verloren.",
        leave: "Seite verlassen",
        stay: "Auf der Seite bleiben",
      },
    ]);
  });
});
