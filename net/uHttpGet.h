// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// uHttpGet: the HTTP download of the dictionary update.
//
// One plain HTTP/1.0 GET and nothing more: request line "GET <path> HTTP/1.0",
// the headers Host, User-Agent "ALDRABM 2.0" and Accept "*/*", no referrer, no
// credentials, no cookies, no redirect followed, no compression. A proxy named
// in the environment (http_proxy, no_proxy) is used, as libcurl does by
// default. A download succeeds only when the answer has a 2xx status, carries
// a Content-Length header and exactly that many body bytes arrive: an error
// page of the server is never taken for a dictionary.
//
// Addresses: "http://host[:port][/path]" or "https://host[:port][/path]"
// (scheme letters in any case). The host runs up to the first slash; an
// explicit port is honoured, 80 (443 for https) otherwise; the path is sent as
// written ("/" when there is none). Anything else (another scheme,
// user:password@ in the host part, a bad port, blanks or control characters)
// is refused without connecting. An https address is fetched with the same
// request over TLS; the server's certificate is verified against the system's
// certificate store and must name the host, and a failure of either is told
// as such (THttpFailure::Certificate).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace aldrabm {

inline constexpr const char* kHttpUserAgent = "ALDRABM 2.0";

struct THttpGetOptions {
  // No answer within this time (connecting included) is a failure.
  long TimeoutMs = 30'000;
  // A Content-Length or a body above this is a failure; the transfer stops as
  // soon as it is known.
  uint64_t MaxBytes = 16u * 1024u * 1024u;
  // The certificate authorities an https server is checked against, as a PEM
  // file; empty: the system's store. Set by the program, never from outside.
  std::string CaFile;
  // Asked at least once a second while the download runs, connecting
  // included; true ends it at once as Cancelled (Ctrl+C on the command line).
  std::function<bool()> Stop;
};

enum class THttpFailure {
  None,
  BadAddress,        // not an address this download accepts
  Connection,        // could not connect, or the connection broke
  Timeout,           // no (complete) answer in time
  NoContentLength,   // the answer had no Content-Length header
  ShortBody,         // fewer bytes arrived than the Content-Length promised
  TooLarge,          // Content-Length or body above MaxBytes
  Cancelled,         // Cancel() was called
  HttpStatus,        // the server answered with a status other than 2xx
  Certificate,       // https: the server's certificate could not be verified
};

struct THttpGetResult {
  bool Success = false;
  THttpFailure Failure = THttpFailure::None;
  std::string Body;     // the received body; empty unless Success
  std::string Detail;   // what went wrong, for logs and the command line
  long Status = 0;      // the answer's HTTP status; 0 when none arrived
};

// The parts of an address as the download takes it apart. False (and the
// outputs unspecified) for an address it refuses.
struct THttpAddress {
  std::string Host;  // without brackets for an IPv6 literal
  int Port = 80;
  std::string Path;  // starts with '/'
  bool Tls = false;  // https
};
bool ParseHttpAddress(const std::string& url, THttpAddress& address);

// The download, blocking the calling thread. `cancel`, when given, is polled
// during the transfer; setting it ends the download as Cancelled.
THttpGetResult HttpGet(const std::string& url, const THttpGetOptions& options = {},
                       const std::atomic<bool>* cancel = nullptr);

// The download on a worker thread of its own. Start once; `onDone` runs on the
// worker thread right after the result is in place (a window uses it to wake
// its event loop). The destructor cancels a download still running and waits
// for the worker.
class THttpGet {
 public:
  THttpGet() = default;
  ~THttpGet();
  THttpGet(const THttpGet&) = delete;
  THttpGet& operator=(const THttpGet&) = delete;

  void Start(const std::string& url, const THttpGetOptions& options = {}, std::function<void()> onDone = {});
  // The worker has finished and Result() may be read.
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // Waits for the worker (blocking) and returns the result.
  const THttpGetResult& Wait();
  // Valid once Finished() is true.
  const THttpGetResult& Result() const { return result_; }
  void Cancel() { cancel_.store(true); }

 private:
  std::thread worker_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> finished_{false};
  THttpGetResult result_;
};

}  // namespace aldrabm
