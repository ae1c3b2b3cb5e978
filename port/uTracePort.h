// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The trace back end: every port access of the back end it wraps, as a line
// of text, for a look at what the drivers did.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "port/uPortDriver.h"

namespace aldrabm {

// Where a trace's text goes. Written only by the trace's own thread, so a
// file that takes its time (a FIFO whose reader stalls, a slow disk) holds
// up that thread and never the port.
class ITraceSink {
 public:
  virtual ~ITraceSink() = default;
  // Writes all of data, adding what it got out to `written` as it goes; 0
  // when done, else the errno of the failure. Returns ECANCELED soon after
  // Wake() once givenUp is true.
  virtual int Write(const char* data, size_t size, const std::atomic<bool>& givenUp,
                    std::atomic<uint64_t>& written) = 0;
  // Ends a Write that waits: called after the trace set givenUp.
  virtual void Wake() {}
  // After the last Write: the errno of a failure that closing shows, else 0.
  virtual int Close() { return 0; }
};

// Writes every access of the inner back end as one line ("out 0x37a 0x0d",
// "in 0x379 0x78") to a file it opens at construction (EFileError when it
// cannot); a name that ends in ".gz" gets the lines gzip-compressed.
//
// An access only appends a few bytes to a ring of fixed size; a thread of
// the trace's own turns them into text and writes it. Nothing on the port
// path allocates, calls the system or waits. When the ring is full the
// access goes on untraced, the trace is cut there (its last line says so)
// and TraceSafePoint raises the failure, so the run stops where a stop is
// safe instead of waiting for a reader that may never come back.
class TTracePortBackend final : public IPortBackend {
 public:
  // Accesses the ring holds.
  static constexpr uint32_t kDefaultCapacity = 1u << 20;

  TTracePortBackend(IPortBackend& inner, const std::string& path);
  // A trace into a sink of the caller's (capacity: a power of two).
  TTracePortBackend(IPortBackend& inner, const std::string& name, std::unique_ptr<ITraceSink> sink, bool gzip,
                    uint32_t capacity = kDefaultCapacity);
  ~TTracePortBackend() override;
  TTracePortBackend(const TTracePortBackend&) = delete;
  TTracePortBackend& operator=(const TTracePortBackend&) = delete;

  uint8_t In(uint16_t port) override {
    const uint8_t value = inner_.In(port);
    Record(port, value, kIn);
    return value;
  }
  void Out(uint16_t port, uint8_t value) override {
    Record(port, value, kOut);
    inner_.Out(port, value);
  }
  bool IsDriverInstalled() override { return inner_.IsDriverInstalled(); }
  uint64_t NowMicroseconds() override { return inner_.NowMicroseconds(); }
  // Closes the inner back end, then lets the thread write what is left and
  // ends it. EFileError when the trace could not be written whole: a failed
  // write (a full disk), a cut not yet raised by a safe point, a file that
  // took nothing for kGiveUpSeconds at the end, or a program asked to end
  // (StopTraceWaits) before its file took the rest.
  void Close() override;

  // Between two of the drivers' steps: when the ring is more than half full
  // and the thread still gets its text out, waits for it a few milliseconds
  // at most (a fast virtual board would otherwise outrun any file); raises
  // EFileError, once, when the trace was cut.
  void SafePoint();

  // Accesses in the trace so far, and whether it was cut after them.
  uint64_t Recorded() const { return tail_.load(std::memory_order_relaxed); }
  bool Cut() const { return cut_; }

  // A trace whose writes go nowhere this long counts as stalled: the ring is
  // then left to fill, and closing gives the rest up.
  static constexpr double kGiveUpSeconds = 0.5;
  // What closing still gives a file once the program is asked to end.
  static constexpr double kStoppingSeconds = 0.25;

 private:
  static constexpr uint32_t kIn = 0, kOut = 1;

  void Record(uint16_t port, uint8_t value, uint32_t op) {
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail >= limit_ && !Room(tail)) return;
    ring_[tail & (capacity_ - 1)] = static_cast<uint32_t>(port) << 16 | static_cast<uint32_t>(value) << 8 | op;
    tail_.store(tail + 1, std::memory_order_release);
  }
  // The slow path of Record: looks at what the thread took since; cuts the
  // trace when the ring is still full.
  bool Room(uint64_t tail);
  std::string CutText() const;
  void Run();
  uint64_t Progress() const;
  void Unlink();
  enum class TEnd { Whole, Stalled, Stopping };
  // Lets the thread end; gives the rest up when the file takes nothing for
  // kGiveUpSeconds, or after kStoppingSeconds once the program is to end.
  TEnd Finish();

  IPortBackend& inner_;
  std::string path_;
  std::unique_ptr<ITraceSink> sink_;
  bool gzip_ = false;
  uint32_t capacity_;
  std::unique_ptr<uint32_t[]> ring_;
  // Producer side (the port's thread).
  alignas(64) std::atomic<uint64_t> tail_{0};
  uint64_t limit_ = 0;  // tail_ may grow up to here before the thread's progress is looked at
  bool cut_ = false;
  bool cutRaised_ = false;
  uint64_t progressMark_ = UINT64_MAX;  // the thread's progress when last seen moving
  double progressSeen_ = 0;             // and when (steady clock, seconds)
  // Consumer side (the trace's thread).
  alignas(64) std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> cutAt_{UINT64_MAX};
  std::atomic<bool> closing_{false};
  std::atomic<bool> givenUp_{false};
  std::atomic<uint64_t> written_{0};  // bytes the sink took
  std::atomic<int> error_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
  bool closed_ = false;
  TTracePortBackend* previous_ = nullptr;
};

// Where a run may stop (the observers' abort checks, in both programs): the
// open trace's SafePoint. Nothing without one.
void TraceSafePoint();

// From a signal handler (async-signal-safe): the program is asked to end, so
// no trace waits for its file any more. A safe point no longer lets the trace
// catch up, and closing gives up what its file has not taken within a
// quarter of a second. false undoes it (for tests).
void StopTraceWaits(bool stop = true);

}  // namespace aldrabm
