import { describe, expect, it } from "vitest";
import { basename, dirname, extname, isAbsolute, join, normalize } from "./path";
import { base64ToBytes, bytesToBase64 } from "./bytes";

describe("path arithmetic", () => {
  it.each([
    ["/a/b/../c/./d/", "/a/c/d"],
    ["/../x", "/x"],
    ["a/../../b", "../b"],
    ["", "."],
    ["//a//b", "/a/b"],
  ])("normalize(%j) is %j", (input, expected) => expect(normalize(input)).toBe(expected));

  it("joins, splits and names parts", () => {
    expect(join("/home/u", "Downloads", "a.pdf")).toBe("/home/u/Downloads/a.pdf");
    expect(join("logs", "", "dariv.log")).toBe("logs/dariv.log");
    expect([basename("/x/y/report.tar.gz"), basename("/x/y/"), basename("/x/a.txt", ".txt")]).toEqual([
      "report.tar.gz",
      "y",
      "a",
    ]);
    expect([dirname("/x/y/z"), dirname("/x"), dirname("z")]).toEqual(["/x/y", "/", "."]);
    expect([extname("/x/a.PDF"), extname("/x/.bashrc"), extname("/x/none")]).toEqual(["PDF", "", ""]);
    expect([isAbsolute("/a"), isAbsolute("a")]).toEqual([true, false]);
  });
});

describe("bytes over the bridge", () => {
  it("round-trips every byte value and large arrays", () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    expect(base64ToBytes(bytesToBase64(all))).toEqual(all);
    const big = new Uint8Array(300_000).map((_, i) => (i * 31) & 0xff);
    const back = base64ToBytes(bytesToBase64(big));
    expect(back.length).toBe(big.length);
    expect(back.every((v, i) => v === big[i])).toBe(true);
  });
});
