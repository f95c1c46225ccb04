import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";

import { UI_TEXTS } from "../texts";
import { ResultBox } from "./ResultBox";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let unmount = () => {};
afterEach(() => {
  act(() => unmount());
  document.body.innerHTML = "";
});

function shown(result: Parameters<typeof ResultBox>[0]["result"]) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  unmount = () => root.unmount();
  act(() => root.render(<ResultBox t={UI_TEXTS.en} result={result} />));
  return host;
}

describe("the import's result", () => {
  it("says the back end's warnings beside a success, and nothing when there are none", () => {
    const stay = "The 999 rows stay on this node: table t uses MyISAM, which the cluster does not replicate.";
    const host = shown({ inserted: 999, skipped: 0, errors: [], warnings: [stay] });
    expect(host.querySelector("[data-testid=imp-result]")?.className).toContain("ok");
    expect([...host.querySelectorAll("[data-testid=imp-result-warning]")].map((e) => e.textContent)).toEqual([`⚠ ${stay}`]);
    act(() => unmount());
    expect(shown({ inserted: 3, skipped: 0, errors: [] }).querySelector("[data-testid=imp-result-warning]")).toBeNull();
  });
});
