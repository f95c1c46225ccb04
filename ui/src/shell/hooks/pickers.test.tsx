import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Connection } from "../../store/types";
import { ConnectionSelect } from "./ConnectionSelect";
import { DatabaseSelect, type DatabaseSelectProps } from "./DatabaseSelect";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
async function render(node: React.ReactNode) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(node));
  return host.querySelector("select")!;
}
const options = (select: HTMLSelectElement) => [...select.options].map((o) => `${o.value}=${o.text}`);

afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

describe("DatabaseSelect", () => {
  const cases: [string, Partial<DatabaseSelectProps>, string[]][] = [
    ["the chosen database first when the list lacks it", { databases: ["a", "b"], value: "gone" }, ["gone=gone", "a=a", "b=b"]],
    ["the chosen one before the list comes", { databases: [], value: "shop", empty: "none" }, ["shop=shop"]],
    ["the empty option while nothing is chosen", { databases: ["a"], value: "", empty: "pick" }, ["=pick", "a=a"]],
    ["no empty option once one is chosen", { databases: ["a"], value: "a", empty: "pick" }, ["a=a"]],
    ["nothing to offer", { databases: [], value: "" }, []],
  ];
  it.each(cases)("offers %s", async (_, props, expected) => {
    const select = await render(<DatabaseSelect testid="db" databases={[]} value="" onChange={() => undefined} {...props} />);
    expect(options(select)).toEqual(expected);
    if (props.value) expect(select.value).toBe(props.value);
  });

  it("hands the picked name to the screen", async () => {
    const onChange = vi.fn();
    const select = await render(<DatabaseSelect testid="db" databases={["a", "b"]} value="a" onChange={onChange} />);
    await act(async () => {
      select.value = "b";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(onChange).toHaveBeenCalledWith("b");
  });
});

describe("ConnectionSelect", () => {
  const connections = [
    { id: "1", name: "Shop", db_type: "mysql" },
    { id: "2", name: "Crm", db_type: "postgres" },
  ] as unknown as Connection[];
  it.each([
    ["names only", {}, "1", ["1=Shop", "2=Crm"]],
    ["the engine after each name", { withEngine: true }, "1", ["1=Shop (mysql)", "2=Crm (postgres)"]],
    ["an empty option while none is chosen", { empty: { text: "pick" } }, "", ["=pick", "1=Shop", "2=Crm"]],
    ["no such option once one is chosen", { empty: { text: "pick" } }, "2", ["1=Shop", "2=Crm"]],
    ["an empty option always when none is a valid answer", { empty: { text: "none", always: true } }, "2", ["=none", "1=Shop", "2=Crm"]],
  ] as const)("offers %s", async (_, props, value, expected) => {
    const onChange = vi.fn();
    const select = await render(<ConnectionSelect testid="conn" connections={connections} value={value} onChange={onChange} {...props} />);
    expect(options(select)).toEqual(expected);
    await act(async () => {
      select.value = "1";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(onChange).toHaveBeenCalledWith("1");
  });
});
