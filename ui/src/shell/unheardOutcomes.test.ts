import { afterAll, afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../ipc", () => ({ invoke: () => Promise.reject("not here") }));

import { subscribeDialogs, type DialogRequest } from "./dialogs";
import { showUnheardOutcomes } from "./unheardOutcomes";
import { textsFor } from "../texts";

let shown: DialogRequest[] = [];
const unsubscribe = subscribeDialogs((q) => (shown = q));
afterAll(unsubscribe);

afterEach(() => {
  for (const r of [...shown]) r.settle(true);
});

describe("outcomes no window heard", () => {
  it("shows each text the back end kept as a message, in order", async () => {
    const texts = [
      "The import into t of shop (Shop) did not receive all of its rows (the window closed). 42142 rows were stored; the rows after them did not arrive and were not stored.",
      "a second one",
    ];
    await showUnheardOutcomes(() => Promise.resolve(texts));
    expect(shown.map((r) => [r.kind, r.title, r.message])).toEqual(
      texts.map((t) => ["alert", textsFor("en").fbWhileAway, t]),
    );
  });

  it("shows nothing when there is nothing, or the question fails", async () => {
    await showUnheardOutcomes(() => Promise.resolve([]));
    await showUnheardOutcomes(() => Promise.reject(new Error("Command take_unheard_outcomes not found")));
    // The default asks the back end, which is not there in this test.
    await showUnheardOutcomes();
    expect(shown).toEqual([]);
  });
});
