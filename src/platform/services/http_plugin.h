// "plugin:http|…": HTTP requests the web application makes through the host rather than its own
// network stack (local model servers, Graph, one-click unsubscribe), on libcurl.
//
//   fetch            {method, url, headers?: [[name, value]…], body?: base64, connectTimeout?: ms,
//                    maxRedirections?: n, timeout?: ms, idleTimeout?: ms} → rid. The transfer
//                    starts at once on a thread of its own. Up to n redirects are followed (20 when
//                    not given); with 0 a redirect is the answer itself, its Location header as the
//                    server sent it. `timeout` bounds the whole transfer (none when not given; curl's
//                    "Operation timed out after …" then); when no byte moves either way for
//                    `idleTimeout` (kIdleTimeoutMs when not given) the transfer ends with "the
//                    server sent nothing for N ms". The time the body waits for the page to
//                    read is not the server's silence: it counts towards `timeout` only.
//   fetch_send       {rid} → {status, statusText, url, headers: [[name, value]…]} once the final
//                    response head is in (after redirects); rejects with curl's own error text
//                    when the transfer fails first.
//   fetch_read_body  {rid} → {data: base64} for the next piece of the body, or null at its end;
//                    rejects with curl's error text when the transfer broke off.
//   fetch_cancel     {rid} → null; the transfer stops and its calls still waiting reject with
//                    "request cancelled". The id is then forgotten, as it is after the body's end:
//                    a later call with it rejects with "unknown request id".
//
// The body streams: at most kMaxQueuedChunks pieces of up to kChunkBytes wait for the page, and
// curl is held (the server slowed by TCP) until the page reads on, so a large download is never
// held whole in the host. Only http and https are reached, redirects included. An Authorization
// header given here goes along a redirect only to the same scheme, host and port. The trusted
// certificates are the system's, or those of the file SSL_CERT_FILE names.
//
// The log line of a request names its method, scheme, host and status only: never a header
// (Authorization), a query or a body.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "platform/services/plugins.h"

namespace dariv {

inline constexpr std::size_t kChunkBytes = 256 * 1024;
inline constexpr std::size_t kMaxQueuedChunks = 4;
// Five minutes: a local model server on a CPU may think that long before its first byte, and
// anything slower than that has gone silent for good.
inline constexpr long kIdleTimeoutMs = 300'000;

Plugin http_plugin();

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The optional `headers` argument, a list of [name, value] pairs. Names and values that could end
// their line early are refused, so a value cannot add a header of its own.
Result<HeaderList> header_list_arg(const Json& args);

}  // namespace dariv
