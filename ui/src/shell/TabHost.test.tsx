import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../ipc", () => ({ invoke: () => Promise.reject("not here") }));

import { useAppStore } from "../store/appStore";
import type { Tab } from "../store/types";
import { DialogHost } from "./DialogHost";
import { TabHost } from "./TabHost";
import { TAB_SCREENS } from "./tabScreens";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom draws nothing, so it has no scrolling either.
Element.prototype.scrollIntoView = () => {};

const typed: Tab = { id: "typed", type: "query", title: "Orders report", connectionId: "c", sql: "select * from orders", isDirty: true };
const saved: Tab = { id: "saved", type: "query", title: "Saved one", connectionId: "c", sql: "select 1", isDirty: false };
const blank: Tab = { id: "blank", type: "query", title: "Blank", connectionId: "c", sql: "  \n", isDirty: true };

let unmount = () => {};
beforeEach(async () => {
  useAppStore.setState({ tabs: [typed, saved, blank], activeTabId: "saved", recentTabs: [] });
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  unmount = () => root.unmount();
  await act(async () =>
    root.render(
      <>
        <TabHost />
        <DialogHost />
      </>,
    ),
  );
});
afterEach(() => {
  act(() => unmount());
  document.body.innerHTML = "";
});

const openIds = () => useAppStore.getState().tabs.map((t) => t.id);
const dialog = () => document.querySelector<HTMLElement>("[data-testid=queued-dialog]");
const tabEl = (id: string) => document.querySelector<HTMLElement>(`[data-tab-id="${id}"]`)!;
async function click(el: Element) {
  await act(async () => (el as HTMLElement).click());
}
async function pressMenu(testId: string, onTab: string) {
  await act(async () => tabEl(onTab).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 10, clientY: 10 })));
  await act(async () => document.querySelector(`[data-testid=${testId}]`)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
}
async function answer(ok: boolean) {
  if (ok) await click(dialog()!.querySelector("[data-testid=dialog-ok]")!);
  else await act(async () => dialog()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
}

describe("closing tabs with typed SQL", () => {
  it("the close button asks before a tab with unsaved text goes; cancel keeps it", async () => {
    await click(tabEl("typed").querySelector("[data-testid=tab-close]")!);
    expect(dialog()?.textContent).toContain("Changes not saved in this tab will be lost.");
    expect(openIds()).toContain("typed");
    await answer(false);
    expect(openIds()).toEqual(["typed", "saved", "blank"]);

    await click(tabEl("typed").querySelector("[data-testid=tab-close]")!);
    await answer(true);
    expect(openIds()).toEqual(["saved", "blank"]);
  });

  it("a saved tab and one with only blanks close without asking", async () => {
    await click(tabEl("saved").querySelector("[data-testid=tab-close]")!);
    await click(tabEl("blank").querySelector("[data-testid=tab-close]")!);
    expect(dialog()).toBeNull();
    expect(openIds()).toEqual(["typed"]);
  });

  it("the tab menu's Close asks too", async () => {
    await pressMenu("tab-menu-close", "typed");
    expect(dialog()).not.toBeNull();
    expect(openIds()).toContain("typed");
    await answer(true);
    expect(openIds()).not.toContain("typed");
  });

  it("Close Other Tabs asks once, naming the tabs with unsaved text, and on cancel closes none", async () => {
    await pressMenu("tab-menu-close-others", "saved");
    expect(dialog()?.textContent).toContain("Orders report");
    expect(dialog()?.textContent).not.toContain("Blank");
    await answer(false);
    expect(openIds()).toEqual(["typed", "saved", "blank"]);
    expect(dialog()).toBeNull();

    await pressMenu("tab-menu-close-others", "saved");
    await answer(true);
    expect(dialog()).toBeNull();
    expect(openIds()).toEqual(["saved"]);
  });

  it("Close Other Tabs without unsaved text among them closes at once", async () => {
    await pressMenu("tab-menu-close-others", "typed");
    expect(dialog()).toBeNull();
    expect(openIds()).toEqual(["typed"]);
  });
});

describe("typing into one tab", () => {
  it("draws that tab's screen again with its new text, and no other kept screen", async () => {
    const drawn: string[] = [];
    TAB_SCREENS.query = ({ tab }) => {
      drawn.push(tab.id);
      return <pre data-testid={`screen-${tab.id}`}>{tab.sql}</pre>;
    };
    try {
      // New records, so each screen is drawn once with the counting screen.
      await act(async () => useAppStore.setState({ tabs: useAppStore.getState().tabs.map((t) => ({ ...t })) }));
      expect([...drawn].sort()).toEqual(["blank", "saved", "typed"]);
      drawn.length = 0;
      for (const sql of ["select 1,", "select 1, 2"]) await act(async () => useAppStore.getState().updateTab("saved", { sql, isDirty: true }));
      expect(drawn).toEqual(["saved", "saved"]);
      expect(document.querySelector("[data-testid=screen-saved]")?.textContent).toBe("select 1, 2");
      expect(document.querySelector("[data-testid=screen-typed]")?.textContent).toBe("select * from orders");
    } finally {
      delete TAB_SCREENS.query;
    }
  });
});
