import { afterEach, describe, expect, it, vi } from "vitest";

// The shell's mode is asked once per page, so each case loads the module anew.
const shell = { mode: "browser", opened: [] as string[] };
vi.mock("./api/shell", () => ({
  windowMode: () => Promise.resolve(shell.mode),
  openUrl: (url: string) => {
    shell.opened.push(url);
    return Promise.resolve();
  },
}));

describe("help links", () => {
  afterEach(() => {
    vi.resetModules();
    shell.opened = [];
  });

  it("open from the page, without a way back, in browser mode", async () => {
    shell.mode = "browser";
    const { openHelpLink } = await import("./opener");
    const open = vi.fn();
    await openHelpLink("https://quorsql.app/docs", open);
    expect(open).toHaveBeenCalledWith("https://quorsql.app/docs", "_blank", "noopener");
    expect(shell.opened).toEqual([]);
  });

  it("go to the desktop's browser through the shell in window mode", async () => {
    shell.mode = "window";
    const { openHelpLink } = await import("./opener");
    const open = vi.fn();
    await openHelpLink("https://quorsql.app/docs", open);
    expect(open).not.toHaveBeenCalled();
    expect(shell.opened).toEqual(["https://quorsql.app/docs"]);
  });
});
