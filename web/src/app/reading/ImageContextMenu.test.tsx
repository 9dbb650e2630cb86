import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toastHub } from "../../core/toastHub";
import { FakeBridge } from "../../host/fakeBridge";
import { setBridgeForTests } from "../../host";
import { activateCatalogue } from "../../locales";
import { ImageContextMenu, imageMenuFromContextMenu, imageMenuPosition } from "./ImageContextMenu";

const PNG_SRC = "data:image/png;base64,iVBORw0KGgo=";
const toasts = () => toastHub.snapshot().map((t) => ({ kind: t.kind, title: t.title, body: t.body, durationMs: t.durationMs }));

let host: FakeBridge;
beforeEach(() => {
  host = new FakeBridge();
  setBridgeForTests(host);
  toastHub.clear();
  Object.assign(window, { innerWidth: 1000, innerHeight: 700 });
});
afterEach(() => {
  activateCatalogue("en");
  toastHub.clear();
});

function openMenu(src = PNG_SRC) {
  const onClose = vi.fn();
  render(<ImageContextMenu menu={{ x: 120, y: 200, src }} onClose={onClose} />);
  const item = (label: string) => screen.getByRole("menuitem", { name: label });
  return { onClose, item };
}

describe("image menu placement", () => {
  it.each([
    [{ x: 100, y: 100 }, { left: 100, top: 100 }],
    [{ x: 950, y: 100 }, { left: 1000 - 190 - 8, top: 100 }],
    [{ x: 100, y: 650 }, { left: 100, top: 700 - 140 }],
    [{ x: 999, y: 699 }, { left: 802, top: 560 }],
  ])("%j opens at %j", (pointer, corner) => {
    expect(imageMenuPosition(pointer, { width: 1000, height: 700 })).toEqual(corner);
  });
});

describe("ImageContextMenu", () => {
  it("offers open, copy and save, and shows the one that runs as working while the others wait", async () => {
    let finish: (v: unknown) => void = () => undefined;
    host.handle("plugin:clipboard|write_image", () => new Promise((resolve) => (finish = resolve)));
    const { onClose, item } = openMenu();
    expect(screen.getAllByRole("menuitem").map((b) => b.textContent)).toEqual(["Open image", "Copy image", "Save image as..."]);

    fireEvent.click(item("Copy image"));
    await waitFor(() => expect(host.calls.map((c) => c.name)).toContain("plugin:clipboard|write_image"));
    const items = screen.getAllByRole("menuitem");
    expect(items.map((b) => [b.textContent, (b as HTMLButtonElement).disabled, b.className])).toEqual([
      ["Open image", true, "v2-image-menu-item is-dimmed"],
      ["Working...", true, "v2-image-menu-item is-running"],
      ["Save image as...", true, "v2-image-menu-item is-dimmed"],
    ]);
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => finish(null));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(toasts()).toEqual([{ kind: "info", title: "Image copied", body: "", durationMs: 1800 }]);
  });

  it("tells of a saved image, and closes quietly when the save dialog is cancelled", async () => {
    host.handle("plugin:dialog|save", () => null);
    const cancelled = openMenu();
    await act(async () => fireEvent.click(cancelled.item("Save image as...")));
    await waitFor(() => expect(cancelled.onClose).toHaveBeenCalled());
    expect(host.calls.map((c) => c.name)).toEqual(["plugin:dialog|save"]);
    expect(host.calls[0]?.args).toEqual({ defaultPath: "bild.png", filters: [{ name: "Images", extensions: ["png"] }] });
    expect(toasts()).toEqual([]);

    cleanup();
    host.handle("plugin:dialog|save", () => "/home/anna/bild.png");
    const saved = openMenu();
    await act(async () => fireEvent.click(saved.item("Save image as...")));
    await waitFor(() => expect(saved.onClose).toHaveBeenCalled());
    expect(host.calls.map((c) => c.name)).toContain("plugin:fs|write_file");
    expect(toasts()).toEqual([{ kind: "info", title: "Image saved", body: "", durationMs: 1800 }]);
  });

  it("names the failed action and the host's reason in an error toast, in the user's language", async () => {
    activateCatalogue("sv");
    host.handle("plugin:clipboard|write_image", () => Promise.reject("the image could not be decoded"));
    const { onClose, item } = openMenu();
    await act(async () => fireEvent.click(item("Kopiera bild")));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(toasts()).toEqual([
      { kind: "error", title: "Kopiera bild misslyckades", body: "the image could not be decoded", durationMs: 10_000 },
    ]);
  });

  it("closes on Escape anywhere and on a click or right-click beside it, running nothing", () => {
    const first = openMenu();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(first.onClose).toHaveBeenCalledTimes(1);
    for (const event of ["click", "contextMenu"] as const) {
      cleanup();
      const { onClose } = openMenu();
      fireEvent[event](screen.getByTestId("image-menu-layer"));
      expect(onClose).toHaveBeenCalledTimes(1);
    }
    expect(host.calls).toEqual([]);
  });
});

describe("opening the menu from a mail body", () => {
  it("takes a right-click on an image from the browser's menu and leaves the rest alone", () => {
    document.body.innerHTML = '<div class="v2-mail-body"><p>Hej <img src="blob:dariv://localhost/1"></p></div>';
    const seen: Array<ReturnType<typeof imageMenuFromContextMenu>> = [];
    const prevented: boolean[] = [];
    const listener = (e: MouseEvent) => {
      seen.push(imageMenuFromContextMenu(e));
      prevented.push(e.defaultPrevented);
    };
    document.addEventListener("contextmenu", listener);
    fireEvent.contextMenu(document.querySelector("img")!, { clientX: 40, clientY: 60 });
    fireEvent.contextMenu(document.querySelector("p")!, { clientX: 10, clientY: 10 });
    document.removeEventListener("contextmenu", listener);
    expect(seen).toEqual([{ x: 40, y: 60, src: "blob:dariv://localhost/1" }, null]);
    expect(prevented).toEqual([true, false]);
  });
});
