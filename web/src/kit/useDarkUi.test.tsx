// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { useDarkUi } from "./useDarkUi";

afterEach(() => {
  document.body.innerHTML = "";
});

it("follows the main window's root, not the document's dark class", async () => {
  document.body.innerHTML = `<div data-ui="v2"></div>`;
  const root = document.querySelector<HTMLElement>('[data-ui="v2"]')!;
  document.documentElement.classList.add("dark");
  const { result } = renderHook(() => useDarkUi());
  expect(result.current).toBe(false);
  await act(async () => root.classList.add("v2-dark"));
  expect(result.current).toBe(true);
  await act(async () => root.classList.remove("v2-dark"));
  expect(result.current).toBe(false);
  document.documentElement.classList.remove("dark");
});

it("picks up a root that mounts after it", async () => {
  const { result } = renderHook(() => useDarkUi());
  expect(result.current).toBe(false);
  await act(async () => {
    document.body.innerHTML = `<div data-ui="v2" class="v2-dark"></div>`;
  });
  expect(result.current).toBe(true);
  await act(async () => document.querySelector('[data-ui="v2"]')!.classList.remove("v2-dark"));
  expect(result.current).toBe(false);
});

it("follows the main window's dark class in every user, also after another user has gone", async () => {
  document.body.innerHTML = `<div data-ui="v2" class="v2-dark"></div>`;
  const root = document.querySelector<HTMLElement>('[data-ui="v2"]')!;
  const first = renderHook(() => useDarkUi());
  const second = renderHook(() => useDarkUi());
  expect([first.result.current, second.result.current]).toEqual([true, true]);
  first.unmount();
  await act(async () => root.classList.remove("v2-dark"));
  expect(second.result.current).toBe(false);
  await act(async () => root.setAttribute("class", "dark other"));
  expect(second.result.current).toBe(false);
  await act(async () => root.classList.add("v2-dark"));
  expect(second.result.current).toBe(true);
  second.unmount();
  const third = renderHook(() => useDarkUi());
  await act(async () => root.classList.remove("v2-dark"));
  expect(third.result.current).toBe(false);
});
