// SPDX-License-Identifier: GPL-3.0-or-later
#include "port/uTracePort.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "port/uPortSystem.h"

namespace aldrabm {

namespace {

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool EndsWith(const std::string& text, const char* end) {
  const size_t n = std::strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The trace's file: written non-blocking where that means anything (a FIFO),
// so a reader that stalls holds the thread in poll(), where giving up can
// reach it.
class TFileSink final : public ITraceSink {
 public:
  TFileSink(int fd, int wake) : fd_(fd), wake_(wake) {}
  ~TFileSink() override {
    if (fd_ >= 0) ::close(fd_);
    if (wake_ >= 0) ::close(wake_);
  }
  int Write(const char* data, size_t size, const std::atomic<bool>& givenUp,
            std::atomic<uint64_t>& written) override {
    while (size > 0) {
      if (givenUp.load(std::memory_order_acquire)) return ECANCELED;
      const ssize_t n = ::write(fd_, data, size);
      if (n > 0) {
        data += n;
        size -= static_cast<size_t>(n);
        written.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      pollfd p[2] = {{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
      if (::poll(p, wake_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return errno;
    }
    return 0;
  }
  void Wake() override {
    const uint64_t one = 1;
    if (wake_ < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }
  int Close() override {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
  int wake_;
};

std::unique_ptr<ITraceSink> OpenTraceFile(const std::string& path) {
  // Written as it runs, so not replaced atomically; but a link is followed
  // only as a save follows it, and the end of the way is opened without
  // following another link. It must be a plain file, or a FIFO that a
  // program already reads (a counter of the accesses, say): the open never
  // waits for a reader.
  const std::string target = SaveTarget(path);
  struct stat st;
  const bool fifo = ::stat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !fifo)
    throw EFileError("Cannot create file \"" + path + "\". It is neither a regular file nor a FIFO.");
  // Another user's file in a shared sticky folder is refused as a save
  // refuses it, before anything is truncated.
  const int fd = fifo ? OpenInPlaceForWriting(path, O_WRONLY | O_NONBLOCK | O_NOCTTY, 0)
                      : OpenInPlaceForWriting(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0 && fifo && errno == ENXIO)
    throw EFileError("Cannot write to \"" + path + "\". It is a FIFO that no program reads.");
  if (fd < 0) throw EFileError("Cannot create file \"" + path + "\". " + SystemErrorText(errno));
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (fifo && S_ISFIFO(st.st_mode)))) {
    ::close(fd);
    throw EFileError("Cannot create file \"" + path + "\". It is neither a regular file nor a FIFO.");
  }
  // The descriptor stays non-blocking: a full FIFO then makes the thread
  // wait in poll(), never in a write that nothing can end.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int err = errno;
    ::close(fd);
    throw EFileError("Cannot create file \"" + path + "\". " + SystemErrorText(err));
  }
  return std::make_unique<TFileSink>(fd, wake);
}

// "in 0x379 0x78\n" into p; returns the end.
char* FormatLine(char* p, uint32_t record) {
  static const char kHex[] = "0123456789abcdef";
  const auto port = static_cast<uint16_t>(record >> 16);
  const auto value = static_cast<uint8_t>(record >> 8);
  if (record & 1) {
    std::memcpy(p, "out 0x", 6);
    p += 6;
  } else {
    std::memcpy(p, "in 0x", 5);
    p += 5;
  }
  int shift = 12;
  while (shift > 0 && ((port >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) *p++ = kHex[(port >> shift) & 0xF];
  std::memcpy(p, " 0x", 3);
  p += 3;
  *p++ = kHex[value >> 4];
  *p++ = kHex[value & 0xF];
  *p++ = '\n';
  return p;
}

// The open traces, the newest first, chained by their previous_; only the
// port's thread touches them.
TTracePortBackend* g_openTrace = nullptr;

std::atomic<bool> g_stopWaits{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

}  // namespace

TTracePortBackend::TTracePortBackend(IPortBackend& inner, const std::string& path)
    : TTracePortBackend(inner, path, OpenTraceFile(path), EndsWith(path, ".gz")) {}

TTracePortBackend::TTracePortBackend(IPortBackend& inner, const std::string& name, std::unique_ptr<ITraceSink> sink,
                                     bool gzip, uint32_t capacity)
    : inner_(inner), path_(name), sink_(std::move(sink)), gzip_(gzip), capacity_(capacity) {
  if (capacity_ == 0 || (capacity_ & (capacity_ - 1)) != 0) capacity_ = kDefaultCapacity;
  ring_ = std::make_unique<uint32_t[]>(capacity_);
  limit_ = capacity_;
  // The thread takes no signal: Ctrl+C and SIGTERM reach the program's own
  // handlers, and a FIFO whose reader went away fails the write (EPIPE)
  // instead of ending the program.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  previous_ = g_openTrace;
  g_openTrace = this;
}

TTracePortBackend::~TTracePortBackend() {
  Unlink();
  if (thread_.joinable()) Finish();
}

void TTracePortBackend::Unlink() {
  // Traces need not end in the order they began.
  for (TTracePortBackend** at = &g_openTrace; *at; at = &(*at)->previous_) {
    if (*at == this) {
      *at = previous_;
      break;
    }
  }
  previous_ = nullptr;
}

bool TTracePortBackend::Room(uint64_t tail) {
  if (cut_) return false;
  limit_ = head_.load(std::memory_order_acquire) + capacity_;
  if (tail < limit_) return true;
  // Full: this access and every later one go untraced, and the thread ends
  // the text with a line that says so.
  cut_ = true;
  limit_ = 0;
  cutAt_.store(tail, std::memory_order_release);
  return false;
}

uint64_t TTracePortBackend::Progress() const {
  return head_.load(std::memory_order_acquire) + written_.load(std::memory_order_acquire);
}

std::string TTracePortBackend::CutText() const {
  return "Cannot write file \"" + path_ + "\" as fast as the port is used: the trace is cut after access " +
         std::to_string(cutAt_.load(std::memory_order_acquire)) + ".";
}

void TTracePortBackend::SafePoint() {
  if (cut_) {
    if (cutRaised_) return;
    cutRaised_ = true;
    throw EFileError(CutText());
  }
  const uint64_t tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) <= capacity_ / 2) return;
  if (g_stopWaits.load(std::memory_order_relaxed)) return;
  // More than half full. While the thread gets its text out, the run waits
  // for it here, between two steps, a few milliseconds at a time (events and
  // abort checks go on between), until a quarter is left. A thread that got
  // nothing out for a while is not waited for: the ring fills and the trace
  // is cut.
  double now = SteadySeconds();
  const double until = now + 0.02;
  for (;;) {
    const uint64_t progress = Progress();
    if (progress != progressMark_) {
      progressMark_ = progress;
      progressSeen_ = now;
    } else if (now - progressSeen_ > kGiveUpSeconds) {
      return;
    }
    if (tail - head_.load(std::memory_order_acquire) <= capacity_ / 4 || now >= until) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    now = SteadySeconds();
  }
}

void TTracePortBackend::Run() {
  constexpr size_t kText = 1 << 16;
  std::vector<char> text(kText + 256);  // room for a last line past kText
  size_t used = 0;
  std::vector<unsigned char> packed;
  z_stream z{};
  bool zOk = false;
  if (gzip_) {
    packed.resize(kText);
    // The fastest level: the text repeats itself so much that it still
    // shrinks to a few per cent, and the thread keeps pace with the port.
    zOk = deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    if (!zOk) error_.store(ENOMEM, std::memory_order_release);
  }
  bool failed = gzip_ && !zOk;

  auto write = [&](const char* data, size_t size) {
    if (failed || size == 0) return;
    const int err = sink_->Write(data, size, givenUp_, written_);
    if (err != 0) {
      // The rest is not written, but the ring is still emptied: the run goes
      // on, and closing reports the failure.
      failed = true;
      if (err != ECANCELED) {
        int none = 0;
        error_.compare_exchange_strong(none, err);
      }
    }
  };
  auto deflateText = [&](int flush) {
    z.next_in = reinterpret_cast<Bytef*>(text.data());
    z.avail_in = static_cast<uInt>(used);
    int result;
    do {
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      result = deflate(&z, flush);
      write(reinterpret_cast<const char*>(packed.data()), packed.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && result == Z_OK));
    used = 0;
  };
  auto emit = [&](int flush) {
    if (gzip_ && zOk)
      deflateText(flush);
    else {
      write(text.data(), used);
      used = 0;
    }
  };

  uint64_t head = 0;
  bool cutWritten = false;
  auto idle = std::chrono::microseconds(50);
  for (;;) {
    if (givenUp_.load(std::memory_order_acquire)) break;
    const uint64_t tail = tail_.load(std::memory_order_acquire);
    if (head != tail) {
      idle = std::chrono::microseconds(50);
      const uint64_t end = tail - head > 4096 ? head + 4096 : tail;
      for (; head != end; ++head) {
        if (!failed) {
          char* p = FormatLine(text.data() + used, ring_[head & (capacity_ - 1)]);
          used = static_cast<size_t>(p - text.data());
          if (used >= kText) emit(Z_NO_FLUSH);
        }
      }
      head_.store(head, std::memory_order_release);
      continue;
    }
    if (!cutWritten && cutAt_.load(std::memory_order_acquire) == head) {
      cutWritten = true;
      const std::string line = "# trace cut after access " + std::to_string(head) +
                               ": it was not written as fast as the port was used; the accesses after it are missing\n";
      std::memcpy(text.data() + used, line.data(), std::min(line.size(), text.size() - used));
      used += std::min(line.size(), text.size() - used);
    }
    // Nothing waiting: what there is goes out now, so that a reader sees the
    // accesses as they come. The compressed text waits for its block.
    const bool closing = closing_.load(std::memory_order_acquire);
    if (closing && tail_.load(std::memory_order_acquire) != head) continue;
    if (closing) break;
    if (!gzip_) emit(Z_NO_FLUSH);
    std::this_thread::sleep_for(idle);
    if (idle < std::chrono::milliseconds(20)) idle *= 2;
  }
  if (!givenUp_.load(std::memory_order_acquire)) emit(Z_FINISH);
  if (gzip_ && zOk) deflateEnd(&z);
  done_.store(true, std::memory_order_release);
}

TTracePortBackend::TEnd TTracePortBackend::Finish() {
  closing_.store(true, std::memory_order_release);
  const double start = SteadySeconds();
  double seen = start;
  uint64_t mark = Progress();
  TEnd end = TEnd::Whole;
  while (!done_.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double now = SteadySeconds();
    const uint64_t progress = Progress();
    if (progress != mark) {
      mark = progress;
      seen = now;
    } else if (now - seen > kGiveUpSeconds) {
      end = TEnd::Stalled;
    }
    // A slow reader that still takes something is waited for, but not by a
    // program that is to end now.
    if (end == TEnd::Whole && g_stopWaits.load(std::memory_order_relaxed) && now - start > kStoppingSeconds)
      end = TEnd::Stopping;
    if (end != TEnd::Whole) {
      givenUp_.store(true, std::memory_order_release);
      sink_->Wake();
      break;
    }
  }
  thread_.join();
  return end;
}

void TTracePortBackend::Close() {
  if (closed_) return;
  closed_ = true;
  Unlink();
  inner_.Close();
  const TEnd end = Finish();
  const int closeError = sink_->Close();
  int err = error_.load(std::memory_order_acquire);
  if (end == TEnd::Stalled)
    throw EFileError("Cannot write file \"" + path_ + "\". It took nothing for " +
                     std::to_string(static_cast<int>(kGiveUpSeconds * 1000)) +
                     " ms, so the end of the trace is missing.");
  if (end == TEnd::Stopping)
    throw EFileError("Cannot write file \"" + path_ +
                     "\" whole before the program ends: the end of the trace is missing.");
  if (err == 0) err = closeError;
  if (err != 0) throw EFileError("Cannot write file \"" + path_ + "\". " + SystemErrorText(err));
  if (cut_ && !cutRaised_) throw EFileError(CutText());
}

void TraceSafePoint() {
  if (g_openTrace) g_openTrace->SafePoint();
}

void StopTraceWaits(bool stop) { g_stopWaits.store(stop, std::memory_order_relaxed); }

}  // namespace aldrabm
