// Stored lists of web storage that the page found unreadable at start: each
// is said to the user, with where its text was kept, or that it was left in
// place and changes to it are not saved.
import type { UnreadableStore } from "../store/appStore";
import { KEYS } from "../store/storage";
import { fill, type Texts } from "../texts";

export function storeName(key: string, t: Texts): string {
  if (key === KEYS.savedQueries) return t.storeSavedQueries;
  if (key === KEYS.history) return t.storeQueryHistory;
  return key;
}

export function unreadableStoreMessage(store: UnreadableStore, t: Texts): { title: string; message: string } {
  const name = storeName(store.key, t);
  const message = store.asideKey === null ? fill(t.storeUnreadableHeld, { list: name }) : fill(t.storeUnreadableKept, { list: name, key: store.asideKey });
  return { title: t.storeUnreadableTitle, message };
}
