import { describe, expect, it } from "vitest";
import { externalLinkTarget, type LinkClick } from "./opener";

const base = "http://127.0.0.1:5000/";
const click = (over: Partial<LinkClick>): LinkClick => ({
  button: 0,
  defaultPrevented: false,
  metaKey: false,
  altKey: false,
  ctrlKey: false,
  shiftKey: false,
  href: "https://example.org/docs",
  target: "_blank",
  ...over,
});

describe("externalLinkTarget", () => {
  it.each<[string, Partial<LinkClick>, string | null]>([
    ["target _blank", {}, "https://example.org/docs"],
    ["ctrl-click on a plain link", { target: "", ctrlKey: true }, "https://example.org/docs"],
    ["shift-click on a plain link", { target: "", shiftKey: true }, "https://example.org/docs"],
    ["mailto", { href: "mailto:dba@example.org" }, "mailto:dba@example.org"],
    ["tel", { href: "tel:+38761000000" }, "tel:+38761000000"],
    ["plain click stays in the page", { target: "" }, null],
    ["middle button", { button: 1 }, null],
    ["meta held", { metaKey: true }, null],
    ["alt held", { altKey: true }, null],
    ["already handled", { defaultPrevented: true }, null],
    ["no address", { href: null }, null],
    ["file scheme", { href: "file:///etc/passwd" }, null],
    ["javascript scheme", { href: "javascript:alert(1)" }, null],
    ["relative link resolves to our own origin", { href: "/help" }, "http://127.0.0.1:5000/help"],
  ])("%s", (_name, over, expected) => {
    expect(externalLinkTarget(click(over), base)).toBe(expected);
  });
});
