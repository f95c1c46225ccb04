import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

const answer = vi.hoisted(() => ({ current: Promise.resolve<unknown>(null) }));
vi.mock("./ipc", () => ({ invoke: () => answer.current }));

import { App } from "./App";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function render() {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  await act(async () => root.render(<App />));
  return { host, root };
}

afterEach(() => {
  document.body.innerHTML = "";
});

describe("start page", () => {
  it("shows the version the back-end answers", async () => {
    answer.current = Promise.resolve({ build: "113", version: "1.0.113" });
    const { host, root } = await render();
    expect(host.querySelector("[data-testid=app-version]")?.textContent).toBe("1.0.113 (build 113)");
    root.unmount();
  });

  it("shows a back-end error as text, never as markup", async () => {
    const text = '<img src=x onerror="window.hit=1"> & <b>bold</b>';
    answer.current = Promise.reject(text);
    const { host, root } = await render();
    expect(host.querySelector("[data-testid=app-error]")?.textContent).toBe(text);
    expect(host.querySelector("img, b")).toBeNull();
    root.unmount();
  });
});
