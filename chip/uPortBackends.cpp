#include "chip/uPortBackends.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/uAtomicFile.h"
#include "base/uMessages.h"

#include <pwd.h>
#include <sys/stat.h>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>
#define ALDRABM_HAVE_PPDEV 1
#endif
#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>
#define ALDRABM_HAVE_PORT_IO 1
#endif

namespace aldrabm {

// ---------------------------------------------------------------- system calls

namespace {

class TSystemRawPortIo final : public IRawPortIo {
 public:
  int Ioperm(uint16_t from, uint16_t count, bool on) override {
#ifdef ALDRABM_HAVE_PORT_IO
    return ::ioperm(from, count, on ? 1 : 0) == 0 ? 0 : errno;
#else
    (void)from, (void)count, (void)on;
    return ENOSYS;
#endif
  }
  uint8_t Inb(uint16_t port) override {
#ifdef ALDRABM_HAVE_PORT_IO
    return ::inb(port);
#else
    (void)port;
    return 0xFF;
#endif
  }
  void Outb(uint16_t port, uint8_t value) override {
#ifdef ALDRABM_HAVE_PORT_IO
    ::outb(value, port);
#else
    (void)port, (void)value;
#endif
  }
};

class TSystemPpdevIo final : public IPpdevIo {
 public:
#ifdef ALDRABM_HAVE_PPDEV
  int Open(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
  void Close(int fd) override { ::close(fd); }
  int Claim(int fd) override { return ::ioctl(fd, PPCLAIM) == 0 ? 0 : -errno; }
  void Release(int fd) override { ::ioctl(fd, PPRELEASE); }
  int WriteData(int fd, uint8_t value) override {
    unsigned char v = value;
    return ::ioctl(fd, PPWDATA, &v) == 0 ? 0 : -errno;
  }
  int ReadStatus(int fd, uint8_t* value) override {
    unsigned char v = 0xFF;
    const int rc = ::ioctl(fd, PPRSTATUS, &v) == 0 ? 0 : -errno;
    *value = v;
    return rc;
  }
  int WriteControl(int fd, uint8_t value) override {
    unsigned char v = value;
    return ::ioctl(fd, PPWCONTROL, &v) == 0 ? 0 : -errno;
  }
#else
  int Open(const std::string&) override { return -ENOSYS; }
  void Close(int) override {}
  int Claim(int) override { return -ENOSYS; }
  void Release(int) override {}
  int WriteData(int, uint8_t) override { return -ENOSYS; }
  int ReadStatus(int, uint8_t* value) override {
    *value = 0xFF;
    return -ENOSYS;
  }
  int WriteControl(int, uint8_t) override { return -ENOSYS; }
#endif
};

std::string ErrorText(int err) { return std::strerror(err < 0 ? -err : err); }

}  // namespace

IRawPortIo& SystemRawPortIo() {
  static TSystemRawPortIo io;
  return io;
}

IPpdevIo& SystemPpdevIo() {
  static TSystemPpdevIo io;
  return io;
}

// ---------------------------------------------------------------- direct

TDirectPortBackend::~TDirectPortBackend() { Close(); }

bool TDirectPortBackend::Acquire(uint16_t base) {
  if (held_ && base == base_) return true;
  if (held_) io_.Ioperm(base_, 3, false);
  held_ = false;
  const int err = io_.Ioperm(base, 3, true);
  if (err != 0) {
    lastError_ = err;
    return false;
  }
  base_ = base;
  held_ = true;
  return true;
}

void TDirectPortBackend::Close() {
  if (held_) io_.Ioperm(base_, 3, false);
  held_ = false;
}

// ---------------------------------------------------------------- ppdev

std::vector<TParportInfo> ListParports(const std::string& procRoot, const std::string& devRoot) {
  namespace fs = std::filesystem;
  std::vector<TParportInfo> ports;
  std::error_code ec;
  fs::directory_iterator it(procRoot, ec), end;
  if (ec) return ports;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.size() <= 7 || name.compare(0, 7, "parport") != 0) continue;
    const std::string digits = name.substr(7);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 3) continue;
    std::ifstream in(it->path() / "base-addr");
    unsigned long base = 0;
    // base-addr holds the base in decimal, then the ECP base ("888\t1912").
    if (!(in >> base) || base == 0 || base > 0xFFFF) continue;
    TParportInfo info;
    info.number = std::atoi(digits.c_str());
    info.base = static_cast<uint16_t>(base);
    info.device = devRoot + "/parport" + digits;
    ports.push_back(std::move(info));
  }
  std::sort(ports.begin(), ports.end(), [](const TParportInfo& a, const TParportInfo& b) { return a.number < b.number; });
  return ports;
}

TPpdevPortBackend::TPpdevPortBackend(std::vector<TParportInfo> ports, IPpdevIo& io)
    : io_(io), ports_(std::move(ports)), slots_(ports_.size()) {}

TPpdevPortBackend::~TPpdevPortBackend() { Close(); }

bool TPpdevPortBackend::Claim(size_t index) {
  TSlot& slot = slots_[index];
  if (slot.claimed) return true;
  if (slot.failed) return false;
  if (slot.fd < 0) {
    const int fd = io_.Open(ports_[index].device);
    if (fd < 0) {
      lastError_ = fd;
      slot.failed = true;
      return false;
    }
    const int rc = io_.Claim(fd);
    if (rc != 0) {
      lastError_ = rc;
      io_.Close(fd);
      slot.failed = true;
      return false;
    }
    slot.fd = fd;
    slot.claimed = true;
    return true;
  }
  const int rc = io_.Claim(slot.fd);
  if (rc != 0) {
    lastError_ = rc;
    slot.failed = true;
    return false;
  }
  slot.claimed = true;
  return true;
}

bool TPpdevPortBackend::OpenBase(uint16_t base) {
  for (size_t i = 0; i < ports_.size(); ++i)
    if (ports_[i].base == base) return Claim(i);
  lastError_ = -ENODEV;
  return false;
}

bool TPpdevPortBackend::IsDriverInstalled() {
  for (const TSlot& s : slots_)
    if (s.fd >= 0) return true;
  return false;
}

int TPpdevPortBackend::Route(uint16_t port) {
  if (last_ < ports_.size() && slots_[last_].claimed && static_cast<uint16_t>(port - ports_[last_].base) <= 2)
    return static_cast<int>(last_);
  for (size_t i = 0; i < ports_.size(); ++i) {
    if (static_cast<uint16_t>(port - ports_[i].base) <= 2) {
      if (!Claim(i)) return -1;
      last_ = i;
      return static_cast<int>(i);
    }
  }
  return -1;
}

uint8_t TPpdevPortBackend::In(uint16_t port) {
  const int i = Route(port);
  // Only the status register is read through ppdev; data and control are the
  // host's own outputs and ppdev offers no plain read-back of them here.
  if (i < 0 || port - ports_[static_cast<size_t>(i)].base != 1) {
    ++refused_;
    return 0xFF;
  }
  uint8_t value = 0xFF;
  if (io_.ReadStatus(slots_[static_cast<size_t>(i)].fd, &value) != 0) ++refused_;
  return value;
}

void TPpdevPortBackend::Out(uint16_t port, uint8_t value) {
  const int i = Route(port);
  if (i < 0) {
    ++refused_;
    return;
  }
  const auto index = static_cast<size_t>(i);
  const int offset = port - ports_[index].base;
  int rc = 0;
  if (offset == 0)
    rc = io_.WriteData(slots_[index].fd, value);
  else if (offset == 2)
    rc = io_.WriteControl(slots_[index].fd, value);
  else
    rc = -EINVAL;  // the status register takes no writes
  if (rc != 0) ++refused_;
}

void TPpdevPortBackend::Close() {
  for (TSlot& s : slots_) {
    if (s.claimed) io_.Release(s.fd);
    s.claimed = false;
    if (s.fd >= 0) io_.Close(s.fd);
    s.fd = -1;
  }
}

void TPpdevPortBackend::ReleaseClaims() {
  for (TSlot& s : slots_) {
    if (s.claimed) io_.Release(s.fd);
    s.claimed = false;
    s.failed = false;
  }
}

// ---------------------------------------------------------------- trace

TTracePortBackend::TTracePortBackend(IPortBackend& inner, const std::string& path) : inner_(inner), path_(path) {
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
  const int fd = fifo ? ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)
                      : ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                                                   O_NOCTTY,
                               0666);
  if (fd < 0 && fifo && errno == ENXIO)
    throw EFileError("Cannot write to \"" + path + "\". It is a FIFO that no program reads.");
  if (fd < 0) throw EFileError("Cannot create file \"" + path + "\". " + ErrorText(errno));
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (fifo && S_ISFIFO(st.st_mode)))) {
    ::close(fd);
    throw EFileError("Cannot create file \"" + path + "\". It is neither a regular file nor a FIFO.");
  }
  // From here on a full FIFO makes the run wait for its reader, as a pipe does.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file_ = ::fdopen(fd, "w");
  if (!file_) {
    const int err = errno;
    ::close(fd);
    throw EFileError("Cannot create file \"" + path + "\". " + ErrorText(err));
  }
}

TTracePortBackend::~TTracePortBackend() {
  if (file_) std::fclose(file_);
}

void TTracePortBackend::Line(const char* op, size_t opLength, uint16_t port, uint8_t value) {
  static const char kHex[] = "0123456789abcdef";
  char line[32];
  size_t n = 0;
  std::memcpy(line, op, opLength);
  n += opLength;
  line[n++] = ' ';
  line[n++] = '0';
  line[n++] = 'x';
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const int digit = (port >> shift) & 0xF;
    if (digit || started || shift == 0) {
      line[n++] = kHex[digit];
      started = true;
    }
  }
  line[n++] = ' ';
  line[n++] = '0';
  line[n++] = 'x';
  line[n++] = kHex[value >> 4];
  line[n++] = kHex[value & 0xF];
  line[n++] = '\n';
  if (file_) std::fwrite(line, 1, n, file_);
}

uint8_t TTracePortBackend::In(uint16_t port) {
  const uint8_t value = inner_.In(port);
  Line("in", 2, port, value);
  return value;
}

void TTracePortBackend::Out(uint16_t port, uint8_t value) {
  Line("out", 3, port, value);
  inner_.Out(port, value);
}

void TTracePortBackend::Close() {
  inner_.Close();
  if (!file_) return;
  std::FILE* f = file_;
  file_ = nullptr;
  const bool ok = std::fflush(f) == 0 && !std::ferror(f);
  const int err = errno;
  if (std::fclose(f) != 0 || !ok) throw EFileError("Cannot write file \"" + path_ + "\". " + ErrorText(err));
}

// ---------------------------------------------------------------- spec

namespace {

const char kSimOptions[] = "base=, seed=, us=, pace=, program=, sector-erase=, chip-erase=, bypass= or fault=";
// A chip time of at most an hour, in microseconds.
constexpr uint64_t kMaxChipMicros = 3600000000ull;

std::string SpecHelp() {
  return "use auto, direct, ppdev or sim:BOARD[,OPTION...][:FILE] with BOARD " + SimBoardNameList();
}

// The code of the first board that answers differently from this one (of the
// first board at all when none is attached).
int32_t OtherBoardsCode(TBoardKind board) {
  const TBoardFacts* own = FindBoard(board);
  for (const TBoardFacts& b : Boards())
    if (!own || b.deviceCode != own->deviceCode) return b.deviceCode;
  return -1;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// A whole unsigned number in C notation (0x1F, 31), at most `max`.
uint64_t Number(const std::string& text, uint64_t max, const std::string& what, int base = 0) {
  if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0])))
    throw EPortSpecError("Port back end: " + what + " needs a number, not \"" + text + "\".");
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0')
    throw EPortSpecError("Port back end: " + what + " needs a number, not \"" + text + "\".");
  if (v > max)
    throw EPortSpecError("Port back end: " + what + " " + text + " is out of range (at most " + std::to_string(max) +
                         ").");
  return v;
}

void ParseFault(const std::string& text, TPortSpec& spec) {
  const std::vector<std::string> p = Split(text, '/');
  const std::string name = Lower(p[0]);
  auto args = [&](size_t min, size_t max) {
    if (p.size() - 1 < min || p.size() - 1 > max)
      throw EPortSpecError("Port back end: fault \"" + text + "\" takes " +
                           (min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max)) +
                           " argument(s) after \"/\".");
  };
  TSimFaults& f = spec.faults;
  if (name == "no-board") {
    args(0, 0);
    f.noBoard = true;
  } else if (name == "wrong-id") {
    args(0, 1);
    f.idCode = p.size() > 1 ? static_cast<int32_t>(Number(p[1], 0xFFFF, "wrong-id")) : -2;  // -2: resolved below
  } else if (name == "bad-sync") {
    args(0, 1);
    f.syncNibble = static_cast<int8_t>(p.size() > 1 ? Number(p[1], 0xF, "bad-sync") : 0xF);
  } else if (name == "stuck-line") {
    args(2, 2);
    const uint64_t bit = Number(p[1], 6, "stuck-line bit");
    if (bit < 3) throw EPortSpecError("Port back end: stuck-line takes a status bit from 3 to 6.");
    f.stuckLine = static_cast<int8_t>(bit);
    f.stuckLevel = static_cast<uint8_t>(Number(p[2], 1, "stuck-line level"));
  } else if (name == "stuck-busy") {
    args(0, 0);
    f.stuckBusy = true;
  } else if (name == "protect") {
    args(1, 1);
    f.protectedSectors = static_cast<uint32_t>(Number(p[1], 0xFFFFFFFFu, "protect"));
  } else if (name == "weak-byte") {
    args(0, 2);
    f.weakAddress = TSimFaults::kRandomAddress;
    if (p.size() > 1 && Lower(p[1]) != "random")
      f.weakAddress = static_cast<int64_t>(Number(p[1], 0x1FFFFF, "weak-byte address"));
    f.weakResult = static_cast<uint8_t>(p.size() > 2 ? Number(p[2], 0xFF, "weak-byte result") : 0xFF);
  } else if (name == "dq5") {
    args(1, 1);
    f.failAddress = static_cast<int64_t>(Number(p[1], 0x1FFFFF, "dq5 address"));
  } else if (name == "unplug") {
    args(1, 1);
    f.unplugAfter = Number(p[1], UINT64_MAX, "unplug");
    if (f.unplugAfter == 0) throw EPortSpecError("Port back end: unplug needs a number of accesses above 0.");
  } else if (name == "flaky") {
    args(1, 1);
    f.flakyPpm = static_cast<uint32_t>(Number(p[1], 1000000, "flaky"));
  } else if (name == "no-fast-latch") {
    args(0, 0);
    f.noFastLatch = true;
  } else if (name == "three-write-clock") {
    args(0, 0);
    f.threeWriteClock = true;
  } else {
    throw EPortSpecError("Port back end: unknown fault \"" + p[0] +
                         "\"; use no-board, wrong-id, bad-sync, stuck-line, stuck-busy, protect, weak-byte, dq5, "
                         "unplug, flaky, no-fast-latch or three-write-clock.");
  }
}

// "~" and "~user" at the start of a board file, as a shell expands them:
// after "sim:aldra-pro:" the shell leaves them alone, and a folder named "~"
// is never what was meant.
std::string ExpandHome(const std::string& file, const std::string& spec) {
  if (file.empty() || file[0] != '~') return file;
  const size_t slash = file.find('/');
  const std::string user = file.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? std::string() : file.substr(slash);
  std::string home;
  if (user.empty()) {
    const char* env = std::getenv("HOME");
    if (env && *env == '/') {
      home = env;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
      home = pw->pw_dir;
    }
  } else if (const passwd* pw = ::getpwnam(user.c_str()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  if (home.empty())
    throw EPortSpecError("Port back end \"" + spec + "\": cannot expand \"~" + user + "\" in the file name" +
                         (user.empty() ? " (no home folder is known)." : " (no such user)."));
  while (home.size() > 1 && home.back() == '/' && !rest.empty()) home.pop_back();
  return home + rest;
}

}  // namespace

TPortSpec ParsePortSpec(const std::string& text) {
  TPortSpec spec;
  const std::string lower = Lower(text);
  if (lower == "auto" || lower.empty()) return spec;
  if (lower == "direct") {
    spec.kind = TPortSpec::TKind::Direct;
    return spec;
  }
  if (lower == "ppdev") {
    spec.kind = TPortSpec::TKind::Ppdev;
    return spec;
  }
  if (lower.compare(0, 4, "sim:") != 0)
    throw EPortSpecError("Unknown port back end \"" + text + "\": " + SpecHelp() + ".");
  spec.kind = TPortSpec::TKind::Sim;
  const std::string rest = text.substr(4);
  const size_t colon = rest.find(':');
  const std::string head = rest.substr(0, colon);
  if (colon != std::string::npos) {
    spec.file = rest.substr(colon + 1);
    if (spec.file.empty()) throw EPortSpecError("Port back end \"" + text + "\": the file name after \":\" is empty.");
    spec.file = ExpandHome(spec.file, text);
  }
  const std::vector<std::string> items = Split(head, ',');
  if (!ParseBoardKind(items[0], &spec.board))
    throw EPortSpecError("Unknown virtual board \"" + items[0] + "\": use " + SimBoardNameList() + ".");
  for (size_t i = 1; i < items.size(); ++i) {
    const std::string& item = items[i];
    const size_t eq = item.find('=');
    const std::string key = Lower(item.substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    if (eq == std::string::npos || value.empty())
      throw EPortSpecError("Port back end: option \"" + item + "\" needs a value (" + kSimOptions + ").");
    if (key == "base") {
      std::string hex = value;
      if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex = hex.substr(2);
      spec.base = static_cast<uint16_t>(Number(hex, 0xFFFF, "base", 16));
    } else if (key == "seed") {
      spec.seed = static_cast<uint32_t>(Number(value, 0xFFFFFFFFu, "seed"));
    } else if (key == "us") {
      spec.accessMicros = static_cast<uint32_t>(Number(value, 1000000u, "us"));
      if (spec.accessMicros == 0) throw EPortSpecError("Port back end: us= takes 1 to 1000000 microseconds per access.");
    } else if (key == "program") {
      spec.programMicros = static_cast<int64_t>(Number(value, kMaxChipMicros, "program"));
    } else if (key == "sector-erase") {
      spec.sectorEraseMicros = static_cast<int64_t>(Number(value, kMaxChipMicros, "sector-erase"));
    } else if (key == "chip-erase") {
      spec.chipEraseMicros = static_cast<int64_t>(Number(value, kMaxChipMicros, "chip-erase"));
    } else if (key == "bypass") {
      spec.unlockBypass = Number(value, 1, "bypass") != 0;
    } else if (key == "pace") {
      spec.pace = Number(value, 1, "pace") != 0;
    } else if (key == "fault") {
      ParseFault(value, spec);
    } else {
      throw EPortSpecError("Port back end: unknown option \"" + key + "\"; use " + kSimOptions + ".");
    }
  }
  if (spec.faults.idCode == -2)  // wrong-id without a code: the other boards' code
    spec.faults.idCode = OtherBoardsCode(spec.board);
  if (spec.board == TBoardKind::None && !spec.file.empty())
    throw EPortSpecError("Port back end \"" + text + "\": with no board attached there is no flash to keep in a file.");
  return spec;
}

std::string ChoosePortSpec(const std::string& option) {
  if (!option.empty()) return option;
  const char* env = std::getenv("ALDRABM_PORT");
  if (env && *env) return env;
  return "auto";
}

TPortOptions FindPortOptions(int argc, const char* const* argv) {
  TPortOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    for (auto [name, target] : {std::pair{"--port-backend", &options.spec}, std::pair{"--trace", &options.trace}}) {
      const std::string n(name);
      if (arg == n && i + 1 < argc) {
        *target = argv[++i];
        break;
      }
      if (arg.compare(0, n.size() + 1, n + "=") == 0) {
        *target = arg.substr(n.size() + 1);
        break;
      }
    }
  }
  return options;
}

namespace {

// The state file of a virtual board, looked at when the back end opens.
void CheckBoardFile(const std::string& file, TBoardKind board) {
  const std::string quoted = "\"" + file + "\"";
  const size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    const int err = errno;
    throw EFileError("Virtual board file " + quoted + ": the folder \"" + folder + "\" " +
                     (err == ENOENT || err == ENOTDIR ? std::string("does not exist.")
                                                      : "cannot be reached. " + ErrorText(err)));
  }
  if (!S_ISDIR(st.st_mode))
    throw EFileError("Virtual board file " + quoted + ": \"" + folder + "\" is not a folder.");
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw EFileError("Virtual board file " + quoted + ": the folder \"" + folder + "\" is not writable. " +
                     ErrorText(errno));
  // Every check the save at the end makes, made now: a link it would not
  // follow, a file it may not replace. Nothing is left behind.
  { TAtomicFile probe(file); }
  uint64_t size = 0;
  if (RegularFileSize(file, size) && size != BoardFlashSize(board))
    throw EFileError("Virtual board file " + quoted + " holds " + std::to_string(size) + " bytes; a " +
                     BoardKindName(board) + " board needs " + std::to_string(BoardFlashSize(board)) + ".");
}

}  // namespace

std::unique_ptr<IPortBackend> CreatePortBackend(const TPortSpec& spec, const TPortEnvironment& env) {
  IRawPortIo& raw = env.raw ? *env.raw : SystemRawPortIo();
  IPpdevIo& pp = env.ppdev ? *env.ppdev : SystemPpdevIo();

  auto direct = [&](std::string* why) -> std::unique_ptr<IPortBackend> {
    auto backend = std::make_unique<TDirectPortBackend>(raw);
    if (backend->Acquire(spec.base)) return backend;
    // ENOSYS is no matter of rights: this kernel (or machine) has no port I/O.
    const int err = backend->LastError();
    *why = (err == ENOSYS ? "this kernel offers no port I/O (" : "no port permission (") + ErrorText(err) + ")";
    return nullptr;
  };
  auto ppdev = [&](std::string* why) -> std::unique_ptr<IPortBackend> {
    std::vector<TParportInfo> ports = ListParports(env.procRoot, env.devRoot);
    if (ports.empty()) {
      *why = "no parallel port device";
      return nullptr;
    }
    auto backend = std::make_unique<TPpdevPortBackend>(std::move(ports), pp);
    // The port box starts at the usual base; any listed port that opens will do.
    if (backend->OpenBase(spec.base)) return backend;
    for (const TParportInfo& p : backend->Ports())
      if (backend->OpenBase(p.base)) return backend;
    *why = "no parallel port device opens (" + ErrorText(backend->LastError()) + ")";
    return nullptr;
  };

  std::string why;
  switch (spec.kind) {
    case TPortSpec::TKind::Sim: {
      // Before the board exists: a file that could not be saved in the end
      // must not cost the user a whole write first.
      if (!spec.file.empty()) CheckBoardFile(spec.file, spec.board);
      auto board = std::make_unique<TVirtualBoard>(spec.board, spec.base, spec.seed);
      board->Faults() = spec.faults;
      board->Timing().accessMicros = spec.accessMicros;
      if (spec.programMicros >= 0) board->Timing().programMicros = static_cast<uint64_t>(spec.programMicros);
      if (spec.sectorEraseMicros >= 0) board->Timing().sectorEraseMicros = static_cast<uint64_t>(spec.sectorEraseMicros);
      if (spec.chipEraseMicros >= 0) board->Timing().chipEraseMicros = static_cast<uint64_t>(spec.chipEraseMicros);
      board->SetUnlockBypass(spec.unlockBypass);
      board->Timing().pace = spec.pace;
      if (!spec.file.empty()) board->AttachFile(spec.file);
      return board;
    }
    case TPortSpec::TKind::Direct:
      if (auto b = direct(&why)) return b;
      return std::make_unique<TUnavailablePort>("direct: " + why);
    case TPortSpec::TKind::Ppdev:
      if (auto b = ppdev(&why)) return b;
      return std::make_unique<TUnavailablePort>("ppdev: " + why);
    case TPortSpec::TKind::Auto:
    default: {
      if (auto b = direct(&why)) return b;
      std::string whyPpdev;
      if (auto b = ppdev(&whyPpdev)) return b;
      return std::make_unique<TUnavailablePort>("direct: " + why + "; ppdev: " + whyPpdev);
    }
  }
}

bool PortDriverCheck(IPortBackend* chosen) {
  if (chosen && chosen->IsDriverInstalled()) return true;
  MessageDialog("Port driver not available.", mkError, mbsCancel);
  return false;
}

// ---------------------------------------------------------------- sharing

std::unique_ptr<TBoardLock> BoardLockFor(const TPortSpec& spec, uint16_t portAddress, const TPortEnvironment& env) {
  if (spec.kind == TPortSpec::TKind::Sim) {
    if (spec.file.empty()) return nullptr;
    auto lock = std::make_unique<TBoardLock>(BoardFileLockPath(spec.file, env.lockDir), "virtual board " + spec.file);
    lock->LockStateFile(spec.file);
    return lock;
  }
  const std::string dir = env.lockDir.empty() ? PortLockDir() : env.lockDir;
  return std::make_unique<TBoardLock>(PortLockPath(dir, portAddress), PortLockName(portAddress));
}

// ---------------------------------------------------------------- session

namespace {
// Open sessions, the newest last.
std::vector<TPortSession*>& OpenSessions() {
  static std::vector<TPortSession*> sessions;
  return sessions;
}
}  // namespace

TPortSession::TPortSession(const std::string& spec, const std::string& traceFile, const TPortEnvironment& env,
                           TBoardSharing sharing)
    : spec_(ParsePortSpec(spec)), env_(env), mode_(sharing.mode) {
  if (mode_ == TBoardSharing::TMode::WholeRun) {
    // Before anything else: a busy board is not read, its file not loaded and
    // no trace is started.
    runLock_ = BoardLockFor(spec_, sharing.portAddress, env_);
    if (runLock_) {
      const TBoardLock& lock = *runLock_;
      auto waiting = [&] {
        if (sharing.waiting) sharing.waiting(lock.BusyText());
      };
      if (!runLock_->Acquire(sharing.waitSeconds, waiting, sharing.stop))
        throw EBoardBusy(runLock_->BusyText(), runLock_->Holder());
    }
  }
  backend_ = CreatePortBackend(spec_, env_);
  board_ = dynamic_cast<TVirtualBoard*>(backend_.get());
  installed_ = backend_.get();
  if (!traceFile.empty()) {
    try {
      trace_ = std::make_unique<TTracePortBackend>(*backend_, traceFile);
    } catch (...) {
      // Nothing ran on the board: leave its file exactly as it was (or absent).
      if (board_) board_->DetachFile();
      throw;
    }
    installed_ = trace_.get();
  }
  if (mode_ == TBoardSharing::TMode::EachUse) {
    if (board_ && !board_->AttachedFile().empty()) {
      // The file is read again and written by each use, under the lock.
      boardFile_ = board_->AttachedFile();
      board_->DetachFile();
      boardFileStamp_ = StampOf(boardFile_);
    }
    if (auto* ppdev = dynamic_cast<TPpdevPortBackend*>(backend_.get())) ppdev->ReleaseClaims();
  }
  previous_ = InstallPortBackend(installed_);
  OpenSessions().push_back(this);
}

TPortSession::~TPortSession() {
  try {
    Close();
  } catch (...) {
    // Close() is the place to see a failure; a destructor must not throw.
  }
}

TPortSession* TPortSession::Current() { return OpenSessions().empty() ? nullptr : OpenSessions().back(); }

TPortSession::TFileStamp TPortSession::StampOf(const std::string& path) {
  TFileStamp stamp;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

bool TPortSession::BeginUse(uint16_t portAddress, std::string* busyText) {
  if (mode_ != TBoardSharing::TMode::EachUse || closed_) return true;
  if (uses_ > 0) {
    ++uses_;
    return true;
  }
  std::unique_ptr<TBoardLock> lock = BoardLockFor(spec_, portAddress, env_);
  if (lock && !lock->TryAcquire()) {
    if (busyText) *busyText = lock->BusyText();
    return false;
  }
  if (!boardFile_.empty()) {
    // Another program may have written the board since our last use. A save
    // replaces the file, so an unchanged stamp means unchanged contents.
    const TFileStamp stamp = StampOf(boardFile_);
    if (reloadFile_ || !(stamp == boardFileStamp_)) {
      board_->LoadState(boardFile_);
      boardFileStamp_ = stamp;
      reloadFile_ = false;
    }
    flashAtBegin_ = board_->Flash();
    // Within the use every change reaches the file as it happens, as on a
    // real board that a killed program leaves half-written.
    board_->WriteThroughTo(boardFile_);
  }
  useLock_ = std::move(lock);
  uses_ = 1;
  return true;
}

void TPortSession::EndUse() {
  if (uses_ == 0) return;
  if (--uses_ > 0) return;
  // The lock ends however this ends.
  std::unique_ptr<TBoardLock> lock = std::move(useLock_);
  if (auto* ppdev = dynamic_cast<TPpdevPortBackend*>(backend_.get())) ppdev->ReleaseClaims();
  if (!boardFile_.empty()) board_->DetachFile();
  if (!boardFile_.empty() && (board_->Flash() != flashAtBegin_ || !boardFileStamp_.exists)) {
    // After a failed write the next use reads back what the file really
    // holds, as a board that lost power would.
    reloadFile_ = true;
    board_->SaveState(boardFile_);
    boardFileStamp_ = StampOf(boardFile_);
    reloadFile_ = false;
  }
}

void TPortSession::Close() {
  if (closed_) return;
  closed_ = true;
  std::erase(OpenSessions(), this);
  if (InstalledPortBackend() == installed_) InstallPortBackend(previous_);
  // The lock of a whole run ends after the board's file is written.
  struct TUnlock {
    std::unique_ptr<TBoardLock>& lock;
    ~TUnlock() { lock.reset(); }
  } unlock{runLock_};
  if (!boardFile_.empty() && !StampOf(boardFile_).exists) {
    // A board file named but never made (no use came about): it is made
    // now, erased, as a run that holds the board makes it, unless another
    // program has the board right now and makes it itself.
    std::unique_ptr<TBoardLock> lock = BoardLockFor(spec_, spec_.base, env_);
    if (lock->TryAcquire() && !StampOf(boardFile_).exists) board_->SaveState(boardFile_);
  }
  if (trace_)
    trace_->Close();  // closes the inner back end too
  else
    backend_->Close();
}

// ---------------------------------------------------------------- one use

TBoardUse::TBoardUse(int32_t portAddress, TIfBusy ifBusy) : session_(TPortSession::Current()) {
  if (!session_) {
    held_ = true;
    return;
  }
  held_ = session_->BeginUse(static_cast<uint16_t>(portAddress), &busyText_);
  if (!held_ && ifBusy == TIfBusy::Raise) throw EBoardBusy(busyText_, {});
}

TBoardUse::~TBoardUse() {
  try {
    End();
  } catch (const std::exception& e) {
    MessageDialog(e.what(), mkError, mbsCancel);
  } catch (...) {
  }
}

void TBoardUse::End() {
  if (!held_) return;
  held_ = false;
  if (session_) session_->EndUse();
}

}  // namespace aldrabm
