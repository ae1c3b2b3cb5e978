// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The kernel as the port back ends see it, faked: port permission and port
// I/O (ioperm, inb, outb), ppdev devices, and the /proc and /dev trees that
// list parallel ports. Each fake records what it was asked and can refuse as
// a kernel does; where a test gives it a board, the registers reach it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chip/uPortBackends.h"
#include "port/uPortDriver.h"
#include "tests/support/temp_dir.h"

namespace aldrabm::test {

// ioperm, inb and outb. A refused ioperm (refuse, with refuseWith) grants
// nothing; a granted one opens its ports until it is turned off. Reads
// answer from `board` when there is one, else `idle`; with checkGranted, an
// access to a port not granted fails the test.
class TFakeRawIo : public IRawPortIo {
 public:
  // error: the errno every ioperm that asks for permission fails with (0: none).
  explicit TFakeRawIo(int error = 0, IPortBackend* board = nullptr)
      : refuse(error != 0), refuseWith(error != 0 ? error : EPERM), board_(board) {}

  int Ioperm(uint16_t from, uint16_t count, bool on) override {
    calls.push_back({from, count, on});
    if (on && refuse) return refuseWith;
    for (uint16_t p = from; p < from + count; ++p) granted[p] = on;
    if (on)
      held_.insert(from);
    else
      held_.erase(from);
    return 0;
  }
  uint8_t Inb(uint16_t port) override {
    if (checkGranted) {
      EXPECT_TRUE(granted[port]) << "inb without permission at " << std::hex << port;
    }
    ins.push_back(port);
    return board_ ? board_->In(port) : idle;
  }
  void Outb(uint16_t port, uint8_t value) override {
    if (checkGranted) {
      EXPECT_TRUE(granted[port]) << "outb without permission at " << std::hex << port;
    }
    outs.push_back({port, value});
    if (board_) board_->Out(port, value);
  }
  // The windows of ports granted and not yet given back.
  size_t Held() const { return held_.size(); }

  struct Call {
    uint16_t from, count;
    bool on;
  };
  bool refuse = false;
  int refuseWith = EPERM;
  bool checkGranted = false;
  uint8_t idle = 0xFF;
  std::vector<Call> calls;
  std::map<uint16_t, bool> granted;
  std::vector<uint16_t> ins;
  std::vector<std::pair<uint16_t, uint8_t>> outs;

 private:
  IPortBackend* board_;
  std::set<uint16_t> held_;
};

// ppdev. Made without devices, every path opens unless listed in `missing`
// (ENOENT) or `denied` (EACCES), a claim fails on the paths in `busy`, and the
// status reads `idleStatus`; every register access is logged. Made with
// devices, only those open (or fail with their errno), a claim fails with the
// claimError of the device at that base, and the registers of each device's
// base reach `board` (status 0xFF without one).
class TFakePpdev : public IPpdevIo {
 public:
  struct TDevice {
    uint16_t base = 0x378;
    int openError = 0;
    int claimError = 0;
  };
  TFakePpdev() = default;
  TFakePpdev(std::map<std::string, TDevice> devices, IPortBackend* board)
      : idleStatus(0xFF), listed_(true), devices_(std::move(devices)), board_(board) {}

  int Open(const std::string& path) override {
    opened.push_back(path);
    if (listed_) {
      auto it = devices_.find(path);
      if (it == devices_.end()) return -ENOENT;
      if (it->second.openError) return -it->second.openError;
    } else {
      if (missing.count(path)) return -ENOENT;
      if (denied.count(path)) return -EACCES;
    }
    const int fd = next++;
    paths[fd] = path;
    open_.insert(fd);
    return fd;
  }
  void Close(int fd) override {
    closed.push_back(fd);
    open_.erase(fd);
  }
  int Claim(int fd) override {
    ++claims[fd];
    if (listed_) {
      for (auto& [path, d] : devices_)
        if (d.base == Base(fd) && d.claimError) return -d.claimError;
      return 0;
    }
    return busy.count(paths[fd]) ? -EBUSY : 0;
  }
  void Release(int fd) override { ++releases[fd]; }
  int WriteData(int fd, uint8_t v) override {
    log.push_back(paths[fd] + " data " + std::to_string(v));
    if (board_) board_->Out(Base(fd), v);
    return 0;
  }
  int ReadStatus(int fd, uint8_t* v) override {
    log.push_back(paths[fd] + " status");
    *v = board_ ? board_->In(static_cast<uint16_t>(Base(fd) + 1)) : idleStatus;
    return 0;
  }
  int WriteControl(int fd, uint8_t v) override {
    log.push_back(paths[fd] + " control " + std::to_string(v));
    if (board_) board_->Out(static_cast<uint16_t>(Base(fd) + 2), v);
    return 0;
  }
  // The devices opened and not yet closed.
  size_t OpenCount() const { return open_.size(); }

  uint8_t idleStatus = 0x40;
  int next = 10;
  std::map<int, std::string> paths;
  std::map<std::string, int> missing, denied, busy;
  std::map<int, int> claims, releases;
  std::vector<std::string> opened, log;
  std::vector<int> closed;

 private:
  uint16_t Base(int fd) {
    auto it = devices_.find(paths[fd]);
    return it == devices_.end() ? 0 : it->second.base;
  }
  bool listed_ = false;
  std::map<std::string, TDevice> devices_;
  IPortBackend* board_ = nullptr;
  std::set<int> open_;
};

// procRoot/NAME/base-addr holding `baseAddr` as it stands, as the kernel
// writes it under /proc/sys/dev/parport.
inline void AddParport(const std::string& procRoot, const std::string& name, const std::string& baseAddr) {
  std::filesystem::create_directories(procRoot + "/" + name);
  std::ofstream(procRoot + "/" + name + "/base-addr") << baseAddr;
}

// A kernel's view of parallel ports in a temporary folder: its
// /proc/sys/dev/parport, its /dev, and a folder for the boards' locks.
class TFakeSystem {
 public:
  TFakeSystem() {
    std::filesystem::create_directories(Proc());
    std::filesystem::create_directories(Dev());
    std::filesystem::create_directories(Lock());
  }
  std::string Proc() const { return dir_.path + "/proc/sys/dev/parport"; }
  std::string Dev() const { return dir_.path + "/dev"; }
  std::string Lock() const { return dir_.path + "/lock"; }
  // parportN at `base`: base, tab, ECP base.
  void ListPort(int n, uint16_t base) {
    AddParport(Proc(), "parport" + std::to_string(n), std::to_string(base) + "\t" + std::to_string(base + 0x400) + "\n");
  }
  void AddDevice(int n) { std::ofstream(Device(n)) << ""; }
  std::string Device(int n) const { return Dev() + "/parport" + std::to_string(n); }
  // This system as the port back ends see it, with the given system calls.
  TPortEnvironment Env(IRawPortIo* raw, IPpdevIo* ppdev) const {
    return {.procRoot = Proc(), .devRoot = Dev(), .lockDir = Lock(), .raw = raw, .ppdev = ppdev};
  }

 private:
  TempDir dir_{"aldrabm-system"};
};

}  // namespace aldrabm::test
