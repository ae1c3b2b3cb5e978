// SPDX-License-Identifier: GPL-3.0-or-later
// The download against a real HTTP server on 127.0.0.1 that the test runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <filesystem>

#include "http_test_server.h"
#include "tls_test_server.h"
#include "net/uHttpGet.h"
#include "tests/support/env_scope.h"

using namespace aldrabm;
using aldrabm::test::ClosedPort;
using aldrabm::test::THttpAnswer;
using aldrabm::test::TTestHttpServer;
using aldrabm::test::TTestHttpsServer;

namespace {

// Short enough that the never-answering server costs a second, long enough
// for a loaded machine to answer a loopback request.
THttpGetOptions ShortTimeout() {
  THttpGetOptions o;
  o.TimeoutMs = 1500;
  return o;
}

// The test servers run on 127.0.0.1: a proxy set for the machine must not
// carry their requests (this runs once per test process).
[[maybe_unused]] const bool kNoMachineProxy = [] {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  return true;
}();

using aldrabm::test::TScopedEnv;

const char* FailureName(THttpFailure f) {
  switch (f) {
    case THttpFailure::None: return "None";
    case THttpFailure::BadAddress: return "BadAddress";
    case THttpFailure::Connection: return "Connection";
    case THttpFailure::Timeout: return "Timeout";
    case THttpFailure::NoContentLength: return "NoContentLength";
    case THttpFailure::ShortBody: return "ShortBody";
    case THttpFailure::TooLarge: return "TooLarge";
    case THttpFailure::Cancelled: return "Cancelled";
    case THttpFailure::HttpStatus: return "HttpStatus";
    case THttpFailure::Certificate: return "Certificate";
  }
  return "?";
}

}  // namespace

TEST(HttpGet, SendsExactlyTheRequestLineAndHeaders) {
  TTestHttpServer server(THttpAnswer::Complete, "hello");
  const THttpGetResult r = HttpGet(server.Url("/md5/bios.ini"), ShortTimeout());
  ASSERT_TRUE(r.Success) << r.Detail;
  EXPECT_EQ(r.Body, "hello");
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Host is what HTTP needs; nothing else beyond user agent and accept type:
  // no referrer, no credentials, no cookies, no Accept-Encoding, no Connection.
  EXPECT_EQ(requests[0], "GET /md5/bios.ini HTTP/1.0\r\n"
                         "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
                         "User-Agent: ALDRABM 2.0\r\n"
                         "Accept: */*\r\n"
                         "\r\n");
}

TEST(HttpGet, PathGoesOutAsWritten) {
  TTestHttpServer server(THttpAnswer::Complete, "x");
  struct {
    std::string path, requestLine;
  } cases[] = {
      {"", "GET / HTTP/1.0\r\n"},
      {"/", "GET / HTTP/1.0\r\n"},
      {"/a/../md5/bios.ini?v=2", "GET /a/../md5/bios.ini?v=2 HTTP/1.0\r\n"},
  };
  for (const auto& c : cases) {
    const THttpGetResult r = HttpGet("http://127.0.0.1:" + std::to_string(server.Port()) + c.path, ShortTimeout());
    ASSERT_TRUE(r.Success) << c.path << ": " << r.Detail;
    const std::string request = server.Requests().back();
    EXPECT_EQ(request.substr(0, c.requestLine.size()), c.requestLine) << c.path;
  }
}

TEST(HttpGet, SchemeLettersInAnyCase) {
  TTestHttpServer server(THttpAnswer::Complete, "x");
  const THttpGetResult r = HttpGet("HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/x", ShortTimeout());
  EXPECT_TRUE(r.Success) << r.Detail;
}

TEST(HttpGet, AnswersOtherThan2xxFailAndRedirectsAreNotFollowed) {
  // Each body looks like a dictionary: an error page of the server must never
  // be merged as one.
  const std::string body = "Rom = \"A\",0x0123456789abcdef0123456789abcdef\r\n";
  TTestHttpServer other(THttpAnswer::Complete, body);
  struct {
    std::string status;
    bool success;
    long code;
  } cases[] = {
      {"200 OK", true, 200},
      {"203 Non-Authoritative Information", true, 203},
      {"302 Found\r\nLocation: " + other.Url("/other"), false, 302},
      {"404 Not Found", false, 404},
      {"403 Forbidden", false, 403},
      {"500 Internal Server Error", false, 500},
  };
  for (const auto& c : cases) {
    TTestHttpServer server(THttpAnswer::Raw, TTestHttpServer::Response(body, c.status));
    const THttpGetResult r = HttpGet(server.Url(), ShortTimeout());
    EXPECT_EQ(r.Success, c.success) << c.status << ": " << r.Detail;
    if (c.success) {
      EXPECT_EQ(r.Body, body);
    } else {
      EXPECT_STREQ(FailureName(r.Failure), "HttpStatus") << c.status << ": " << r.Detail;
      EXPECT_TRUE(r.Body.empty()) << c.status;
      EXPECT_NE(r.Detail.find(std::to_string(c.code)), std::string::npos) << r.Detail;
    }
    EXPECT_EQ(r.Status, c.code) << c.status;
  }
  EXPECT_EQ(other.Connections(), 0);
}

// The proxy named in the environment carries the request, unless no_proxy
// names the host; the address's explicit port goes to the proxy unchanged.
TEST(HttpGet, ProxyFromTheEnvironment) {
  TTestHttpServer proxy(THttpAnswer::Complete, "through the proxy");
  TTestHttpServer direct(THttpAnswer::Complete, "direct");
  TScopedEnv httpProxy("http_proxy", proxy.Url("/").c_str());
  TScopedEnv noProxy("no_proxy", nullptr);

  THttpGetResult r = HttpGet("http://bios.aldrabm.example:8080/md5/bios.ini", ShortTimeout());
  ASSERT_TRUE(r.Success) << r.Detail;
  EXPECT_EQ(r.Body, "through the proxy");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  const std::string requestLine = "GET http://bios.aldrabm.example:8080/md5/bios.ini HTTP/1.0\r\n";
  EXPECT_EQ(proxy.Requests()[0].substr(0, requestLine.size()), requestLine);

  TScopedEnv bypass("no_proxy", "127.0.0.1");
  r = HttpGet(direct.Url(), ShortTimeout());
  ASSERT_TRUE(r.Success) << r.Detail;
  EXPECT_EQ(r.Body, "direct");
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST(HttpGet, EmptyBodyWithContentLengthZeroSucceeds) {
  TTestHttpServer server(THttpAnswer::Complete, "");
  const THttpGetResult r = HttpGet(server.Url(), ShortTimeout());
  EXPECT_TRUE(r.Success) << r.Detail;
  EXPECT_EQ(r.Body, "");
}

TEST(HttpGet, FailuresOfTheServer) {
  const std::string body = "Rom = \"A\",0x0123456789abcdef0123456789abcdef\r\n";
  struct {
    THttpAnswer answer;
    THttpFailure failure;
  } cases[] = {
      {THttpAnswer::NoContentLength, THttpFailure::NoContentLength},
      {THttpAnswer::ShortBody, THttpFailure::ShortBody},
      {THttpAnswer::Silent, THttpFailure::Timeout},
  };
  for (const auto& c : cases) {
    TTestHttpServer server(c.answer, body);
    const THttpGetResult r = HttpGet(server.Url(), ShortTimeout());
    EXPECT_FALSE(r.Success) << FailureName(c.failure);
    EXPECT_EQ(FailureName(r.Failure), std::string(FailureName(c.failure))) << r.Detail;
    EXPECT_TRUE(r.Body.empty());
    EXPECT_EQ(server.Requests().size(), 1u) << FailureName(c.failure);
  }
}

TEST(HttpGet, RefusedConnectionFails) {
  const THttpGetResult r = HttpGet("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/md5/bios.ini", ShortTimeout());
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(FailureName(r.Failure), std::string("Connection")) << r.Detail;
}

TEST(HttpGet, OversizedAnswersStopEarly) {
  // Announced too large: refused on the header, before any body.
  TTestHttpServer announced(THttpAnswer::Raw, "HTTP/1.0 200 OK\r\nContent-Length: 16777217\r\n\r\nabc");
  THttpGetResult r = HttpGet(announced.Url(), ShortTimeout());
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(FailureName(r.Failure), std::string("TooLarge")) << r.Detail;

  // Exactly the limit is still fine.
  THttpGetOptions small = ShortTimeout();
  small.MaxBytes = 1000;
  TTestHttpServer atLimit(THttpAnswer::Complete, std::string(1000, 'a'));
  r = HttpGet(atLimit.Url(), small);
  EXPECT_TRUE(r.Success) << r.Detail;
  EXPECT_EQ(r.Body.size(), 1000u);

  // An endless answer without Content-Length stops at the limit.
  small.MaxBytes = 256 * 1024;
  TTestHttpServer endless(THttpAnswer::Endless);
  r = HttpGet(endless.Url(), small);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(FailureName(r.Failure), std::string("TooLarge")) << r.Detail;
}

TEST(HttpGet, RefusedAddressesNeverConnect) {
  TTestHttpServer server(THttpAnswer::Complete, "x");
  const std::string hp = "127.0.0.1:" + std::to_string(server.Port());
  const std::string addresses[] = {
      "ftp://" + hp + "/md5/bios.ini",
      "file:///etc/hostname",
      hp + "/md5/bios.ini",
      "http://user:secret@" + hp + "/md5/bios.ini",
      "http://@" + hp + "/md5/bios.ini",
      "http:///md5/bios.ini",
      "http://" + hp + "/md5/bios ini",
      "http://" + hp + "/md5/bios.ini\r\nX-Injected: 1",
      "",
  };
  for (const std::string& a : addresses) {
    const THttpGetResult r = HttpGet(a, ShortTimeout());
    EXPECT_FALSE(r.Success) << a;
    EXPECT_EQ(FailureName(r.Failure), std::string("BadAddress")) << a;
  }
  EXPECT_EQ(server.Connections(), 0);
}

TEST(HttpGet, AddressesAreTakenApart) {
  struct {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"http://bios.example/md5/bios.ini", true, "bios.example", 80, "/md5/bios.ini"},
      {"http://bios.example:8080/md5/bios.ini", true, "bios.example", 8080, "/md5/bios.ini"},
      {"http://bios.example", true, "bios.example", 80, "/"},
      {"http://bios.example:81", true, "bios.example", 81, "/"},
      {"Http://10.0.0.1:65535/x", true, "10.0.0.1", 65535, "/x"},
      {"http://[::1]:8080/md5/bios.ini", true, "::1", 8080, "/md5/bios.ini"},
      {"http://[::1]/a", true, "::1", 80, "/a"},
      {"http://bios.example:/x", false, "", 0, ""},
      {"http://bios.example:0/x", false, "", 0, ""},
      {"http://bios.example:65536/x", false, "", 0, ""},
      {"http://bios.example:8o/x", false, "", 0, ""},
      {"http://bios.example:80:80/x", false, "", 0, ""},
      {"http://[::1/x", false, "", 0, ""},
      {"http://[::1]x/x", false, "", 0, ""},
      {"http://us@bios.example/x", false, "", 0, ""},
      {"https://bios.example/md5/bios.ini", true, "bios.example", 443, "/md5/bios.ini"},
      {"HTTPS://bios.example:8443", true, "bios.example", 8443, "/"},
      {"https://[::1]/a", true, "::1", 443, "/a"},
      {"https://user:pw@bios.example/x", false, "", 0, ""},
      {"https:/bios.example/x", false, "", 0, ""},
      {"httpx://bios.example/x", false, "", 0, ""},
      {"http://bi?os.example/x", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    THttpAddress a;
    ASSERT_EQ(ParseHttpAddress(c.url, a), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(a.Host, c.host) << c.url;
    EXPECT_EQ(a.Port, c.port) << c.url;
    EXPECT_EQ(a.Path, c.path) << c.url;
    EXPECT_EQ(a.Tls, std::string(c.url).size() > 5 && (c.url[4] == 's' || c.url[4] == 'S')) << c.url;
  }
}

// https: the same request over TLS, and a certificate that nothing vouches
// for is a failure of its own, told in a sentence, with nothing downloaded.
TEST(HttpGet, HttpsVerifiesTheCertificate) {
  const aldrabm::test::TempDir dir("aldrabm-tls");
  const std::string cert = dir.File("server.pem");
  TTestHttpsServer server("Rom = \"x\",0x0123\r\n", cert);

  // The system's store does not know this certificate.
  THttpGetResult r = HttpGet(server.Url(), ShortTimeout());
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(FailureName(r.Failure), std::string("Certificate")) << r.Detail;
  EXPECT_EQ(r.Detail.rfind("the certificate of 127.0.0.1 could not be verified, so nothing was downloaded (", 0), 0u)
      << r.Detail;
  EXPECT_TRUE(r.Body.empty());
  EXPECT_TRUE(server.Requests().empty());

  // Trusted, the download is the plain one: the same request line and headers.
  THttpGetOptions trusted = ShortTimeout();
  trusted.CaFile = cert;
  r = HttpGet(server.Url(), trusted);
  ASSERT_TRUE(r.Success) << r.Detail;
  EXPECT_EQ(r.Body, "Rom = \"x\",0x0123\r\n");
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /md5/bios.ini HTTP/1.0\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("\r\nUser-Agent: ALDRABM 2.0\r\n"), std::string::npos) << requests[0];

  // Trusted but asked for by another name than the certificate's.
  r = HttpGet("https://localhost:" + server.Url().substr(server.Url().rfind(':') + 1), trusted);
  EXPECT_EQ(FailureName(r.Failure), std::string("Certificate")) << r.Detail;
}

// Ctrl+C on the command line: the download ends at once, however long the
// server keeps silent.
TEST(HttpGet, StopEndsTheDownloadAtOnce) {
  TTestHttpServer server(THttpAnswer::Silent);
  THttpGetOptions options;  // the full 30 s time-out: only the stop can end it
  int asked = 0;
  options.Stop = [&] { return ++asked >= 2; };
  const THttpGetResult r = HttpGet(server.Url(), options);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(FailureName(r.Failure), std::string("Cancelled")) << r.Detail;
  EXPECT_GE(asked, 2);
}

TEST(HttpGet, WorkerThreadReportsCompletion) {
  TTestHttpServer server(THttpAnswer::Complete, "body");
  std::atomic<int> done{0};
  THttpGet get;
  get.Start(server.Url(), ShortTimeout(), [&] { ++done; });
  const THttpGetResult& r = get.Wait();
  EXPECT_TRUE(get.Finished());
  EXPECT_EQ(done.load(), 1);
  ASSERT_TRUE(r.Success) << r.Detail;
  EXPECT_EQ(r.Body, "body");
}

TEST(HttpGet, DestroyingARunningDownloadCancelsIt) {
  // The default 30 s time-out would hold the destructor; cancelling must not.
  TTestHttpServer server(THttpAnswer::Silent);
  std::atomic<bool> done{false};
  {
    THttpGet get;
    get.Start(server.Url(), THttpGetOptions{}, [&] { done = true; });
  }
  EXPECT_TRUE(done.load());
}
