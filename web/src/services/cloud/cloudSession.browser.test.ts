// @vitest-environment node
/**
 * The cloud client in headless Chromium, bundled as the application ships it (lowered for the
 * web view's Chromium 102), against the cloud peer: the page's own WebSocket and localStorage, a
 * token that outlives a reload, and a heartbeat that, without a host, describes the web view.
 */
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { startCloudPeer, type CloudPeer } from "../../testing/cloudPeer";
import { serveBundle, type ServedPage } from "../../testing/loopbackPage";
import { bundlePage, hasChromium } from "../../testing/pageBundle";
import { connectChromium } from "../../testing/sharedChromium";

vi.setConfig({ testTimeout: 90_000, hookTimeout: 120_000 });

type PageCloud = NonNullable<Window["cloud"]>;

describe.skipIf(!hasChromium)("the cloud client in the web view's engine", () => {
  let peer: CloudPeer;
  let served: ServedPage;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    peer = await startCloudPeer();
    // The origin is a build setting: the bundle is made with the peer's.
    const saved = process.env.VITE_CLOUD_ORIGIN;
    process.env.VITE_CLOUD_ORIGIN = peer.origin;
    try {
      const [bundle, chromium] = await Promise.all([
        bundlePage(new URL("./cloudSession.browserPage.ts", import.meta.url), "cloudSession"),
        connectChromium(),
      ]);
      browser = chromium;
      served = await serveBundle(bundle);
    } finally {
      if (saved === undefined) delete process.env.VITE_CLOUD_ORIGIN;
      else process.env.VITE_CLOUD_ORIGIN = saved;
    }
    page = await browser.newPage();
  });

  afterAll(async () => {
    await browser?.close();
    await served?.close();
    await peer?.stop();
  });

  const loaded = async () => {
    await page.waitForFunction(() => window.cloud !== undefined);
  };
  const inPage = <T>(run: (cloud: PageCloud, arg: string) => T | Promise<T>, arg = "") =>
    page.evaluate(
      ([source, value]) => new Function("cloud", "arg", `return (${source})(cloud, arg);`)(window.cloud, value) as T,
      [run.toString(), arg] as const,
    );

  it("keeps its token across a reload and opens a session with auth and a heartbeat of the web view", async () => {
    await page.goto(served.url);
    await loaded();
    const token = peer.issueToken("ann@example.org");
    await inPage((cloud, t) => cloud.setCloudToken(t), token);
    peer.handle("team_list", () => ({ type: "team_list", teams: [{ id: "team-1" }] }));

    for (const round of [1, 2]) {
      await inPage((cloud) => cloud.setWsDarivUserId("u 1"));
      const answer = await inPage((cloud) => cloud.request("team_list"));
      expect(answer).toEqual({ type: "team_list", teams: [{ id: "team-1" }], request_id: "req_1" });
      expect(await inPage((cloud) => cloud.getConnectionState())).toBe("connected");
      await peer.until(() => peer.heartbeats.length === round);
      const session = peer.sessions[round - 1]!;
      expect(session.url).toBe("/ws?dariv_user=u%201");
      expect(session.frames[0]).toEqual({ type: "auth", token });

      const view = await page.evaluate(() => ({ platform: navigator.platform, agent: navigator.userAgent, language: navigator.language }));
      const chrome = /Chrome\/([\d.]+)/.exec(view.agent)?.[1];
      expect(chrome).toMatch(/^\d+\./);
      expect(peer.heartbeats[round - 1]).toEqual({
        type: "heartbeat",
        dariv_user_id: "u 1",
        app_version: null,
        account_count: 0,
        os_platform: view.platform,
        os_version: "",
        os_arch: "",
        webview_version: chrome,
        locale: view.language,
      });

      // The REST channel from the page: the stored token goes along (the service admits the page's origin).
      const me = await inPage((cloud) => cloud.cloudFetch("/me", { method: "GET" }));
      expect(me).toMatchObject({ user: { email: "ann@example.org" } });
      expect(peer.http.at(-1)).toMatchObject({ method: "GET", url: "/me", authorization: `Bearer ${token}` });

      if (round === 1) {
        await page.reload();
        await loaded();
        // A fresh page: nothing of the session is left but the stored token.
        expect(await inPage((cloud) => cloud.getConnectionState())).toBe("disconnected");
        expect(await inPage((cloud) => cloud.getCloudToken())).toBe(token);
      }
    }
  });
});
