import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Avatar } from "./Avatar";
import { avatarColor } from "./avatarLook";

// The contact photo cache's answers are set here by hand, so each look is reached without its
// lookups; the cache itself is tested in core/photoCache.test.ts. The main
// window root's class is watched by a mutation observer, whose records arrive as a microtask, so
// each change of it is made inside an async act.
const cache = vi.hoisted(() => {
  const photos = new Map<string, string | null>();
  const listeners = new Set<() => void>();
  return {
    photos,
    requests: [] as Array<[string, string]>,
    set(email: string, url: string | null) {
      photos.set(email, url);
      for (const listener of listeners) listener();
    },
    listeners,
  };
});

vi.mock("../../core/photoCache", () => ({
  getCachedPhoto: (email: string) => cache.photos.get(email),
  requestPhoto: (accountId: string, email: string) => {
    cache.requests.push([accountId, email]);
  },
  subscribePhotoCache: (listener: () => void) => {
    cache.listeners.add(listener);
    return () => cache.listeners.delete(listener);
  },
  withLogoTheme: (url: string, theme: string) => url.replace(/([?&]theme=)[^&]*/, `$1${theme}`),
}));

const LOGO = "https://logos.example/firma.se?token=pk_x&format=png&theme=light&fallback=404";

const root = () => document.querySelector<HTMLElement>('[data-ui="v2"]')!;

beforeEach(() => {
  cache.photos.clear();
  cache.requests.length = 0;
  document.body.insertAdjacentHTML("afterbegin", `<div data-ui="v2"></div>`);
});

afterEach(() => {
  root().remove();
});

function avatarOf(container: HTMLElement): HTMLElement {
  const element = container.firstElementChild;
  if (!(element instanceof HTMLElement)) throw new Error("no avatar");
  return element;
}

describe("Avatar", () => {
  it("shows initials in white on the address's colour, the name's before the address's", () => {
    const { container, rerender } = render(<Avatar email="ab@x.se" />);
    const avatar = avatarOf(container);
    expect(avatar.textContent).toBe("AX");
    expect(avatar.className).toBe("v2-avatar");
    expect(avatar.style.color).toBe("rgb(255, 255, 255)");
    expect(avatar.style.background).toBe(avatarStyleColor("ab@x.se"));
    rerender(<Avatar email="ab@x.se" name="Anna Berg" />);
    expect(avatarOf(container).textContent).toBe("AB");
  });

  it.each([
    ["md", "v2-avatar"],
    ["sm", "v2-avatar v2-avatar-sm"],
    ["xs", "v2-avatar v2-avatar-xs"],
  ] as const)("size %s has the classes %j", (size, classes) => {
    const { container } = render(<Avatar email="a@x.se" size={size} />);
    expect(avatarOf(container).className).toBe(classes);
  });

  it("lets the caller's style replace the colour of the initials, but not the photo's background", () => {
    const { container } = render(<Avatar email="a@x.se" style={{ background: "red", marginLeft: 4 }} />);
    expect(avatarOf(container).style.background).toBe("red");
    expect(avatarOf(container).style.marginLeft).toBe("4px");

    cache.photos.set("p@x.se", "https://photos.example/p.png");
    const photo = render(<Avatar email="p@x.se" style={{ background: "red", marginLeft: 4 }} />);
    expect(avatarOf(photo.container).style.background).toBe("transparent");
    expect(avatarOf(photo.container).style.marginLeft).toBe("4px");
  });

  it("shows the cached photo as soon as the cache has it", () => {
    const { container } = render(<Avatar email="p@x.se" name="Per" accountId="acc" size="sm" />);
    expect(avatarOf(container).textContent).toBe("P");
    act(() => cache.set("p@x.se", "https://photos.example/p.png"));
    const avatar = avatarOf(container);
    expect(avatar.className).toBe("v2-avatar v2-avatar-sm");
    const img = avatar.querySelector("img");
    expect(img).not.toBeNull();
    expect([img?.getAttribute("src"), img?.getAttribute("alt"), img?.getAttribute("loading"), img?.getAttribute("decoding")]).toEqual([
      "https://photos.example/p.png",
      "",
      "lazy",
      "async",
    ]);
    expect(img?.style.objectFit).toBe("cover");
    // Looked up and found nothing: the initials again.
    act(() => cache.set("p@x.se", null));
    expect(avatarOf(container).textContent).toBe("P");
  });

  it("asks the cache for the photo through the account on first display and when either changes", () => {
    const { rerender } = render(<Avatar email="a@x.se" accountId="acc1" />);
    rerender(<Avatar email="a@x.se" accountId="acc1" name="Anna" />);
    rerender(<Avatar email="b@x.se" accountId="acc1" />);
    rerender(<Avatar email="b@x.se" accountId="acc2" />);
    rerender(<Avatar email="c@x.se" />);
    expect(cache.requests).toEqual([
      ["acc1", "a@x.se"],
      ["acc1", "b@x.se"],
      ["acc2", "b@x.se"],
    ]);
  });

  it("draws a company logo for the theme of the moment", async () => {
    cache.photos.set("info@firma.se", LOGO);
    const { container } = render(<Avatar email="info@firma.se" />);
    const src = () => avatarOf(container).querySelector("img")?.getAttribute("src");
    expect(src()).toBe(LOGO);
    await act(async () => root().classList.add("v2-dark"));
    expect(src()).toBe(LOGO.replace("theme=light", "theme=dark"));
    await act(async () => root().classList.remove("v2-dark"));
    expect(src()).toBe(LOGO);
  });
});

/** The palette colour as the DOM reports a hex colour set in a style. */
function avatarStyleColor(email: string): string {
  const hex = avatarColor(email).slice(1);
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return `rgb(${r}, ${g}, ${b})`;
}
