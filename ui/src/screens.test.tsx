import { act, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";

vi.mock("./ipc", () => ({ invoke: () => Promise.reject("not here"), listen: () => Promise.resolve(() => {}) }));

import { registerScreens, SCREEN_MODULES } from "./screens";
import { ErrorBoundary } from "./shell/ErrorBoundary";
import { onDemand } from "./shell/onDemand";
import { TAB_SCREENS } from "./shell/tabScreens";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function draw(node: ReactNode): Promise<{ host: HTMLElement; unmount(): void }> {
  const host = document.createElement("div");
  const root = createRoot(host);
  await act(async () => root.render(node));
  // The chunk's promise settles, then React draws what it gave.
  await act(async () => new Promise((r) => setTimeout(r, 0)));
  return { host, unmount: () => act(() => root.unmount()) };
}

describe("tab screens loaded on demand", () => {
  it("each module draws exactly the kinds it is listed for", async () => {
    for (const [kinds, load] of SCREEN_MODULES) {
      const { screens } = await load();
      expect(Object.keys(screens).sort()).toEqual([...kinds].sort());
      for (const kind of kinds) expect(typeof screens[kind]).toBe("function");
    }
    registerScreens();
    const listed = SCREEN_MODULES.flatMap(([kinds]) => kinds);
    expect(new Set(listed).size).toBe(listed.length);
    for (const kind of listed) expect(TAB_SCREENS[kind]).toBeDefined();
  });

  it("draws the loaded component with its props, and names what is missing", async () => {
    const Shown = onDemand("the greeting", async () => ({ who }: { who: string }) => <b>hello {who}</b>);
    const ok = await draw(<Shown who="you" />);
    expect(ok.host.textContent).toBe("hello you");
    ok.unmount();

    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const Missing = onDemand("the lost dialog", async () => undefined);
    const bad = await draw(
      <ErrorBoundary label="test">
        <Missing />
      </ErrorBoundary>,
    );
    expect(bad.host.textContent).toContain("the lost dialog: its module has no such component");
    bad.unmount();
    errors.mockRestore();
  });
});
