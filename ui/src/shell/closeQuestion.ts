// The desktop window asks its own question when its close button would
// lose unsaved work; the page gives it the texts in the page's language, at
// start and whenever the language changes.
import { setCloseQuestion, type CloseQuestion } from "../api/shell";
import { loadLanguage, textsFor, type Texts } from "../texts";
import { useAppStore } from "../store/appStore";

export function closeQuestionOf(t: Texts): CloseQuestion {
  return {
    title: t.closeQuestionTitle,
    text: t.closeQuestionText,
    detail: t.closeQuestionDetail,
    leave: t.closeQuestionLeave,
    stay: t.closeQuestionStay,
    silent_title: t.closeQuestionSilentTitle,
    silent_text: t.closeQuestionSilentText,
    silent_detail: t.closeQuestionSilentDetail,
    close_anyway: t.closeQuestionCloseAnyway,
    wait: t.closeQuestionWait,
  };
}

// Sends the question of the language in force now and after every change
// of it; answers the store's unsubscribe.
export function keepCloseQuestionInLanguage(send: (q: CloseQuestion) => Promise<void> = setCloseQuestion, store = useAppStore): () => void {
  let sent: string | undefined;
  const give = (lang: string) =>
    loadLanguage(lang)
      .then(() => {
        // A later change has sent its own, or will.
        if (store.getState().settings.language !== lang || sent === lang) return;
        sent = lang;
        return send(closeQuestionOf(textsFor(lang)));
      })
      .catch((e) => {
        sent = undefined;
        console.error("[shell] set_close_question:", e);
      });
  void give(store.getState().settings.language);
  return store.subscribe((s, before) => {
    if (s.settings.language !== before.settings.language) void give(s.settings.language);
  });
}
