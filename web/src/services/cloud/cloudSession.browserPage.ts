/**
 * The cloud client as a page loads it, for the browser test: the page's own WebSocket, fetch and
 * localStorage, no host. The test drives it through `window.cloud`.
 */
import { cloudFetch, getCloudToken, setCloudToken } from "./accountApi";
import { connect, getConnectionState, request, setWsDarivUserId } from "./cloudSocket";

const cloud = { cloudFetch, getCloudToken, setCloudToken, connect, getConnectionState, request, setWsDarivUserId };

declare global {
  interface Window {
    cloud?: typeof cloud;
  }
}

window.cloud = cloud;
