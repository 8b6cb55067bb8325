#pragma once

/* The shim's HTTPS client: small synchronous requests to the maker's servers.
 *
 * Rules for every function here:
 *   - `host` names the server: "name" or "name:port" (HTTPS; port 443 when none is given), the
 *     same with "https://" before it, or "http://" followed by a loopback host (localhost,
 *     127.x.x.x, [::1]) with an optional port, which is how tests play the server. Plain HTTP to
 *     any other host, or a host that is not a plain name, fails without a request. At most 255
 *     bytes.
 *   - `path` is the request target with its query, beginning with "/" (empty asks for "/"), at
 *     most 1023 bytes; blanks, control and non-ASCII bytes and "#" are sent percent-encoded.
 *   - TLS always checks the server's certificate chain against the system's trusted roots and
 *     the certificate's name against the host. The system's proxy settings (http_proxy,
 *     https_proxy, no_proxy) are used, never for loopback hosts. The user agent is
 *     "Quenby-Linux". GET requests and downloads follow redirects to HTTPS addresses only.
 *   - Results are the HTTP status code, or 0 when no response came or the transfer broke off.
 *   - Time-outs, in milliseconds (connect covers name resolution, connection and TLS; the idle
 *     time-out ends a transfer that moves no byte for that long, waiting for the answer included):
 *         PUT        connect 15000 + 15000, idle the caller's time-out (30000 by default; 0 or
 *                    less: none)
 *         GET        connect 8000 + 8000,   idle 8000
 *         POST       connect 15000 + 15000, idle 15000
 *         download   connect 15000 + 15000, idle 120000
 *     The setting QUENBY_HTTP_TIMEOUT_MS, when positive, caps each of them (tests keep them short).
 *   - Each call uses its own connection; calls may run on several threads at once and block
 *     their thread for up to the time-outs. No text is reported; the caller decides what a
 *     status means. The layer keeps no caller pointer after a call.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* PUT `body` (`len` bytes) as "Content-Type: application/json"; the reply body is not read. */
int qb_http_put(const char* host, const char* path, const void* body, int len);
int qb_http_put_timeout(const char* host, const char* path, const void* body, int len, int timeout_ms);

/* GET into `reply`: the body (whatever the status) up to capacity - 1 bytes, always terminated
 * when capacity > 0; a longer body is cut there and the status is still returned. */
int qb_http_get(const char* host, const char* path, char* reply, int capacity);

/* POST the zero-terminated `json`; the reply as for qb_http_get. */
int qb_http_post_json(const char* host, const char* path, const char* json, char* reply, int capacity);

/* GET straight to the file `destination`, asking caches not to answer ("Cache-Control:
 * no-cache"). Only status 200 opens the file (created or truncated; a symbolic link there is not
 * followed); the body is written in blocks of up to 64 KiB as it arrives. Answers 200 only when
 * the body was read to its end and written and closed whole, else 0; any other status is
 * returned with the file untouched. A download that breaks off leaves its partial file: download
 * to a fresh temporary name and move it into place only after checking what arrived.
 * `header` (may be null) is one extra request line ("Name: value"), sent only when shorter than
 * 8000 bytes and free of line ends. */
int qb_http_download(const char* host, const char* path, const char* destination);
int qb_http_download_h(const char* host, const char* path, const char* destination, const char* header);
/* As qb_http_download_h, taking at most `max_bytes` of body (0 or less: no limit): a 200 reply
 * whose announced length or body runs past it ends at once and answers -1, having written no
 * more than `max_bytes` (nothing when the length was announced). */
int qb_http_download_max(const char* host, const char* path, const char* destination, const char* header,
                         int64_t max_bytes);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace Http {

// qb_http_get into a string of at most `maxBytes` (the body up to its first zero byte).
inline int getText(const std::string& host, const char* path, size_t maxBytes, std::string& body) {
    std::vector<char> buffer(maxBytes + 1);
    const int status = qb_http_get(host.c_str(), path, buffer.data(), int(buffer.size()));
    body.assign(buffer.data());
    return status;
}

}  // namespace Http
#endif
