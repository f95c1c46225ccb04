import { act, useRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useLatest } from "./useLatest";
import { useOutsideClick } from "./useOutsideClick";
import { useStableCallback } from "./useStableCallback";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
async function render(node: React.ReactNode) {
  if (!root) {
    const host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
  }
  await act(async () => root!.render(node));
}
async function press(el: Element) {
  await act(async () => {
    el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
  });
}

afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

describe("useLatest", () => {
  it("holds the new value during the render that brings it, in one object for the component's life", async () => {
    const seen: { value: number; ref: object }[] = [];
    function Probe({ value }: { value: number }) {
      const latest = useLatest(value);
      // A handler run from this very render, as a child's render callback would be.
      seen.push({ value: latest.current, ref: latest });
      return null;
    }
    await render(<Probe value={1} />);
    await render(<Probe value={2} />);
    expect(seen.map((s) => s.value)).toEqual([1, 2]);
    expect(seen[1].ref).toBe(seen[0].ref);
  });
});

describe("useStableCallback", () => {
  it("keeps one function that calls the latest render's, with its arguments and result", async () => {
    const fns: ((n: number) => string)[] = [];
    const sameRender: string[] = [];
    function Probe({ word }: { word: string }) {
      const fn = useStableCallback((n: number) => `${word}${n}`);
      fns.push(fn);
      sameRender.push(fn(0));
      return null;
    }
    await render(<Probe word="a" />);
    await render(<Probe word="b" />);
    expect(fns[1]).toBe(fns[0]);
    expect(sameRender).toEqual(["a0", "b0"]);
    expect(fns[0](7)).toBe("b7");
  });
});

describe("useOutsideClick", () => {
  function Popup(p: { active?: boolean; onOutside: () => void; withSecond?: boolean; detached?: boolean }) {
    const menu = useRef<HTMLDivElement>(null);
    const button = useRef<HTMLButtonElement>(null);
    const loose = useRef<HTMLDivElement>(null);
    const refs = p.detached ? [loose] : p.withSecond ? [menu, button] : [menu];
    useOutsideClick(refs, p.onOutside, p.active);
    return (
      <div>
        <div ref={menu} data-testid="menu">
          <span data-testid="item" />
        </div>
        <button ref={button} data-testid="button" />
        <p data-testid="elsewhere" />
      </div>
    );
  }
  const el = (id: string) => document.querySelector(`[data-testid=${id}]`)!;

  it("hears a press outside every given element and none inside one", async () => {
    const onOutside = vi.fn();
    await render(<Popup onOutside={onOutside} withSecond />);
    await press(el("item"));
    await press(el("button"));
    expect(onOutside).not.toHaveBeenCalled();
    await press(el("elsewhere"));
    expect(onOutside).toHaveBeenCalledTimes(1);
  });

  it("counts a press inside an element it was not given as outside", async () => {
    const onOutside = vi.fn();
    await render(<Popup onOutside={onOutside} />);
    await press(el("button"));
    expect(onOutside).toHaveBeenCalledTimes(1);
  });

  it("treats a ref that is not attached as holding nothing", async () => {
    const onOutside = vi.fn();
    await render(<Popup onOutside={onOutside} detached />);
    await press(el("item"));
    expect(onOutside).toHaveBeenCalledTimes(1);
  });

  it("listens only while active, and calls the latest handler", async () => {
    const first = vi.fn();
    const second = vi.fn();
    await render(<Popup onOutside={first} active={false} />);
    await press(el("elsewhere"));
    await render(<Popup onOutside={first} active />);
    await render(<Popup onOutside={second} active />);
    await press(el("elsewhere"));
    await render(<Popup onOutside={second} active={false} />);
    await press(el("elsewhere"));
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  it("stops listening when the component goes", async () => {
    const onOutside = vi.fn();
    await render(<Popup onOutside={onOutside} />);
    await act(async () => root!.unmount());
    root = null;
    window.dispatchEvent(new MouseEvent("mousedown"));
    expect(onOutside).not.toHaveBeenCalled();
  });
});
