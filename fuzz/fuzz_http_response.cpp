// SPDX-License-Identifier: GPL-3.0-or-later
// The dictionary download from outside bytes. The input is the server's whole
// answer, status line, headers and body as they go over the wire, served on
// 127.0.0.1 by a thread of this program to the real download; what the
// download accepts is merged into a dictionary that already holds entries.
// The first byte picks the size limit, so that answers both under and over it
// are seen; inputs starting with 'U' go through the address rule instead.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "bios_id/uBiosDictionary.h"
#include "fuzz_util.h"
#include "net/uDictionaryUpdate.h"
#include "net/uHttpGet.h"

using namespace aldrabm;

namespace {

// Answers every connection with the current answer: reads the request head,
// sends the answer, ends its side and waits for the client to close, so the
// client always sees the whole answer and then the end of the stream.
class TAnswerServer {
 public:
  TAnswerServer() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 8) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      fuzz::Fail("cannot listen on 127.0.0.1");
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/md5/bios.ini";
    std::thread([this] { Run(); }).detach();  // lives as long as the fuzzer
  }
  void SetAnswer(std::string_view answer) {
    std::lock_guard lock(mutex_);
    answer_.assign(answer);
  }
  const std::string& Url() const { return url_; }

 private:
  void Run() {
    for (;;) {
      const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
      }
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      size_t sent = 0;
      while (sent < answer.size()) {
        const ssize_t n = send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      shutdown(c, SHUT_WR);
      while (read(c, buf, sizeof buf) > 0) {
      }
      close(c);
    }
  }
  int listen_ = -1;
  std::string url_;
  std::mutex mutex_;
  std::string answer_;
};

void CheckAddressRule(std::string_view text) {
  const std::string url(text);
  THttpAddress address;
  if (!ParseHttpAddress(url, address)) return;
  FUZZ_CHECK(address.Port >= 1 && address.Port <= 65535);
  FUZZ_CHECK(!address.Host.empty());
  FUZZ_CHECK(!address.Path.empty() && address.Path.front() == '/');
  for (char c : url) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
  FUZZ_CHECK(url.find('@') == std::string::npos || url.find('/', 7) < url.find('@'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view answer(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode == 'U') {
    CheckAddressRule(answer);
    return 0;
  }

  static TAnswerServer server;
  server.SetAnswer(answer);
  THttpGetOptions options;
  options.TimeoutMs = 10'000;
  options.MaxBytes = (mode & 1) ? 64 : 1 << 20;
  const THttpGetResult result = HttpGet(server.Url(), options);
  if (getenv("ALDRABM_FUZZ_SHOW"))
    std::fprintf(stderr, "success %d, failure %d, %s, %zu bytes\n", result.Success, static_cast<int>(result.Failure),
                 result.Detail.c_str(), result.Body.size());

  if (!result.Success) {
    FUZZ_CHECK(result.Body.empty());
    FUZZ_CHECK(result.Failure != THttpFailure::None);
    // The server always answers and closes: nothing here may look like a
    // broken connection or a timeout, or the download would be misreporting.
    FUZZ_CHECK(result.Failure != THttpFailure::Timeout);
    return 0;
  }
  FUZZ_CHECK(result.Body.size() <= options.MaxBytes);

  TDictionaryEntries entries;
  entries.Set("00112233445566778899aabbccddeeff", "kept");
  entries.Set("ffeeddccbbaa99887766554433221100", "also kept");
  const TDictionaryEntries old = entries;
  const size_t added = MergeDictionaryText(result.Body, entries);
  FUZZ_CHECK(entries.Count() == old.Count() + added);
  for (size_t i = 0; i < old.Count(); ++i) FUZZ_CHECK(entries[i] == old[i]);
  for (size_t i = old.Count(); i < entries.Count(); ++i) FUZZ_CHECK(!entries[i].Digest.empty());
  return 0;
}
