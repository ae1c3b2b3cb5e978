// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/uHttpGet.h"

#include <curl/curl.h>

#include <cctype>
#include <stdexcept>
#include <string_view>

namespace aldrabm {

namespace {

// Fetches one http or https address into memory with libcurl, either blocking or on a worker
// thread. The address is split and checked first, then rebuilt for libcurl, whose callbacks share
// one transfer state that holds the body, its size limit and the stop signals. Success needs a 2xx
// status and a body exactly as long as the stated Content-Length; other outcomes come back as a
// failure kind with a detail text. The threaded form runs the same function and hands out its
// result after joining the worker.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  // Only text is lowered, so prefix must be given in lower case.
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

bool IsHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

bool IsIpv6Char(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }

// Five digits at most keep value within 99999, so it cannot overflow before the range check.
// Leading zeros pass ("00080" gives 80); on false port keeps its value.
bool ParsePort(std::string_view text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}

std::once_flag g_curlInit;

void InitCurl() {
  // Not thread-safe inside libcurl: done once, before the first transfer.
  std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TTransfer {
  std::string body;
  uint64_t maxBytes = 0;
  // Tells the size stop apart from other write failures, which libcurl reports with the same code.
  bool tooLarge = false;
  const std::atomic<bool>* cancel = nullptr;
  // Points into the caller's options, which must outlive the transfer; the function itself may be
  // empty.
  const std::function<bool()>* stop = nullptr;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const size_t n = size * count;
  if (t->body.size() + n > t->maxBytes) {
    t->tooLarge = true;
    return 0;  // stops the transfer: an endless answer must not eat the memory
  }
  t->body.append(data, n);
  return n;
}

// A nonzero return makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which HttpGet reports as
// Cancelled. The flag is tested first, so stop is not asked once it is set.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<TTransfer*>(user);
  if (t->cancel && t->cancel->load()) return 1;
  return t->stop && *t->stop && (*t->stop)() ? 1 : 0;
}

THttpGetResult Failed(THttpFailure failure, std::string detail) {
  THttpGetResult result;
  result.Failure = failure;
  result.Detail = std::move(detail);
  return result;
}

// Frees the easy handle and the header list on every path.
struct TCurlHandles {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ~TCurlHandles() {
    // The easy handle goes first because it still refers to the header list.
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

}  // namespace

// Fields are filled while parsing, so after false the address may be half set. For "host:8443/a"
// behind the scheme, Host is "host", Port 8443 and Path "/a".
bool ParseHttpAddress(const std::string& url, THttpAddress& address) {
  static constexpr std::string_view kHttp = "http://", kHttps = "https://";
  address.Tls = StartsWithNoCase(url, kHttps);
  if (!address.Tls && !StartsWithNoCase(url, kHttp)) return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;  // would break the request line
  const std::string_view rest = std::string_view(url).substr(address.Tls ? kHttps.size() : kHttp.size());
  const size_t slash = rest.find('/');
  // A query straight after the host, without a slash, stays in this part and is refused by the
  // host or port checks.
  const std::string_view hostPort = rest.substr(0, slash);
  address.Path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
  address.Port = address.Tls ? 443 : 80;
  // user:password@host is refused outright: credentials are never sent.
  if (hostPort.empty() || hostPort.find('@') != std::string_view::npos) return false;
  std::string_view host, port;
  // An IPv6 host needs its brackets, as its own colons would otherwise read as the start of a
  // port. Host is stored without them.
  if (hostPort.front() == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return false;
    host = hostPort.substr(1, close - 1);
    const std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
      if (port.empty()) return false;
    }
    if (host.empty()) return false;
    for (char c : host)
      if (!IsIpv6Char(c)) return false;
  } else {
    const size_t colon = hostPort.find(':');
    host = hostPort.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = hostPort.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (host.empty()) return false;
    for (char c : host)
      if (!IsHostChar(c)) return false;
  }
  // An empty port here means that none was given, so the scheme's default stands; a bare colon was
  // refused above.
  if (!port.empty() && !ParsePort(port, address.Port)) return false;
  address.Host = std::string(host);
  return true;
}

THttpGetResult HttpGet(const std::string& url, const THttpGetOptions& options, const std::atomic<bool>* cancel) {
  THttpAddress address;
  if (!ParseHttpAddress(url, address))
    return Failed(THttpFailure::BadAddress, "not an http:// or https:// address: " + url);
  InitCurl();

  // libcurl gets the address rebuilt from its parts, so that it connects to
  // exactly the host and port taken apart above.
  const bool ipv6 = address.Host.find(':') != std::string::npos;
  const char* scheme = address.Tls ? "https" : "http";
  const std::string target = std::string(scheme) + "://" + (ipv6 ? "[" + address.Host + "]" : address.Host) + ":" +
                             std::to_string(address.Port) + address.Path;

  TCurlHandles h;
  h.easy = curl_easy_init();
  if (!h.easy) return Failed(THttpFailure::Connection, "libcurl could not start a transfer");
  TTransfer transfer;
  transfer.maxBytes = options.MaxBytes;
  transfer.cancel = cancel;
  transfer.stop = &options.Stop;
  char error[CURL_ERROR_SIZE] = {};
  h.headers = curl_slist_append(nullptr, "Accept: */*");
  if (!h.headers) return Failed(THttpFailure::Connection, "out of memory");

  CURL* e = h.easy;
  curl_easy_setopt(e, CURLOPT_URL, target.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, scheme);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, scheme);
  if (address.Tls) {
    // Stated, not left to defaults: the peer's chain and its name are checked.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.CaFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.CaFile.c_str());
  }
  // A redirect is not followed: its 3xx status ends as an HttpStatus failure below.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // A 1.0 request must not be answered in chunks, so a Content-Length can be demanded below.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, kHttpUserAgent);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);             // the path goes out as written
  // Keeps a user's netrc file from adding credentials to the request.
  curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);               // we run on a worker thread
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, options.TimeoutMs);
  // This limit covers the whole transfer, connecting included, so a slow connection leaves less
  // time for the body.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, options.TimeoutMs);
  // Refuses an answer whose stated length is already over the limit; WriteBody counts what really
  // arrives.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.MaxBytes));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  // libcurl calls the progress function only with this switched off; without it neither stop
  // signal would be noticed.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);

  const CURLcode code = curl_easy_perform(e);
  curl_off_t contentLength = -1;
  curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);

  // Tested before the general codes: a stop by WriteBody arrives as a write error and would
  // otherwise be reported as a connection failure.
  if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
    return Failed(THttpFailure::TooLarge, "the answer is larger than " + std::to_string(options.MaxBytes) + " bytes");
  if (code == CURLE_ABORTED_BY_CALLBACK) return Failed(THttpFailure::Cancelled, "cancelled");
  if (code == CURLE_OPERATION_TIMEDOUT) return Failed(THttpFailure::Timeout, curl_easy_strerror(code));
  if (code == CURLE_PARTIAL_FILE) return Failed(THttpFailure::ShortBody, curl_easy_strerror(code));
  if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE || code == CURLE_SSL_ISSUER_ERROR)
    return Failed(THttpFailure::Certificate, "the certificate of " + address.Host +
                                                 " could not be verified, so nothing was downloaded (" +
                                                 (*error ? error : curl_easy_strerror(code)) + ")");
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
    return Failed(THttpFailure::BadAddress, curl_easy_strerror(code));
  if (code != CURLE_OK) return Failed(THttpFailure::Connection, curl_easy_strerror(code));
  if (status < 200 || status > 299) {
    THttpGetResult failed = Failed(THttpFailure::HttpStatus, "the server answered with HTTP status " + std::to_string(status));
    failed.Status = status;
    return failed;
  }
  // Without a stated length, a connection closed early could pass for a complete answer.
  if (contentLength < 0) return Failed(THttpFailure::NoContentLength, "the answer has no Content-Length");
  if (static_cast<uint64_t>(contentLength) != transfer.body.size())
    return Failed(THttpFailure::ShortBody, "received " + std::to_string(transfer.body.size()) + " of " +
                                               std::to_string(contentLength) + " bytes");
  THttpGetResult result;
  result.Success = true;
  result.Status = status;
  result.Body = std::move(transfer.body);
  return result;
}

// The worker uses this object's members, so it must be joined before they go. The join also waits
// for onDone, which therefore must not destroy the object.
THttpGet::~THttpGet() {
  Cancel();
  if (worker_.joinable()) worker_.join();
}

// The worker gets its own copies of url and options, so the caller's may go at once. onDone runs
// on the worker thread, not the caller's.
void THttpGet::Start(const std::string& url, const THttpGetOptions& options, std::function<void()> onDone) {
  if (worker_.joinable()) throw std::logic_error("THttpGet: started twice");
  InitCurl();
  worker_ = std::thread([this, url, options, onDone = std::move(onDone)] {
    result_ = HttpGet(url, options, &cancel_);
    // Stored after result_, with release order: a reader that sees the flag through an acquire
    // load also sees the complete result.
    finished_.store(true, std::memory_order_release);
    if (onDone) onDone();
  });
}

// Later calls return at once with the same result. The reference lives only as long as this
// object, and a call from onDone would make the worker join itself.
const THttpGetResult& THttpGet::Wait() {
  if (worker_.joinable()) worker_.join();
  return result_;
}

}  // namespace aldrabm
