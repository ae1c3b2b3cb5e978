// SPDX-License-Identifier: GPL-3.0-or-later
#include "chip/uPortBackends.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/uAtomicFile.h"
#include "base/uMessages.h"
#include "sim/uSimFaults.h"
#include "sim/uSimHelp.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace aldrabm {

// ---------------------------------------------------------------- spec

namespace {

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
  const std::string lower = SpecLower(text);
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
  const std::vector<std::string> items = SpecSplit(head, ',');
  if (!ParseBoardKind(items[0], &spec.board))
    throw EPortSpecError("Unknown virtual board \"" + items[0] + "\": use " + SimBoardNameList() + ".");
  for (size_t i = 1; i < items.size(); ++i) {
    const std::string& item = items[i];
    const size_t eq = item.find('=');
    const std::string key = SpecLower(item.substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    if (eq == std::string::npos || value.empty())
      throw EPortSpecError("Port back end: option \"" + item + "\" needs a value (" + SimNameList(SimOptionTable(), "=") + ").");
    if (key == "base") {
      std::string hex = value;
      if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex = hex.substr(2);
      spec.base = static_cast<uint16_t>(SpecNumber(hex, 0xFFFF, "base", 16));
    } else if (key == "seed") {
      spec.seed = static_cast<uint32_t>(SpecNumber(value, 0xFFFFFFFFu, "seed"));
    } else if (key == "us") {
      spec.accessMicros = static_cast<uint32_t>(SpecNumber(value, 1000000u, "us"));
      if (spec.accessMicros == 0) throw EPortSpecError("Port back end: us= takes 1 to 1000000 microseconds per access.");
    } else if (key == "program") {
      spec.programMicros = static_cast<int64_t>(SpecNumber(value, kMaxChipMicros, "program"));
    } else if (key == "sector-erase") {
      spec.sectorEraseMicros = static_cast<int64_t>(SpecNumber(value, kMaxChipMicros, "sector-erase"));
    } else if (key == "chip-erase") {
      spec.chipEraseMicros = static_cast<int64_t>(SpecNumber(value, kMaxChipMicros, "chip-erase"));
    } else if (key == "bypass") {
      spec.unlockBypass = SpecNumber(value, 1, "bypass") != 0;
    } else if (key == "pace") {
      spec.pace = SpecNumber(value, 1, "pace") != 0;
    } else if (key == "fault") {
      ParseSimFault(value, spec.faults);
    } else {
      throw EPortSpecError("Port back end: unknown option \"" + key + "\"; use " + SimNameList(SimOptionTable(), "=") + ".");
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

// "an aldra-pro", "a ...": the article as the name is spoken.
std::string WithArticle(const std::string& name) {
  const bool vowel = !name.empty() && std::strchr("aeiouAEIOU", name[0]) != nullptr;
  return (vowel ? "an " : "a ") + name;
}

// The state file of a virtual board, looked at when the back end opens.
void CheckBoardFile(const std::string& file, TBoardKind board) {
  const std::string quoted = "\"" + file + "\"";
  const size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  struct stat st;
  uint64_t size = 0;
  const auto checkSize = [&] {
    if (RegularFileSize(file, size) && size != BoardFlashSize(board) && size != BoardFileSize(board))
      throw EFileError("Virtual board file " + quoted + " holds " + std::to_string(size) + " bytes; " +
                       WithArticle(BoardKindName(board)) + " board needs " + std::to_string(BoardFlashSize(board)) +
                       ".");
  };
  // A board file that exists is written in place, never replaced: its
  // folder need not be writable, only the file, which the name leads to
  // with its links followed as a save follows them.
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(folder.c_str(), W_OK | X_OK) != 0) {
    const std::string target = SaveTarget(file);
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
      throw EFileError("Cannot write to file \"" + target + "\". " + std::strerror(errno));
    checkSize();
    return;
  }
  if (::stat(folder.c_str(), &st) != 0) {
    const int err = errno;
    throw EFileError("Virtual board file " + quoted + ": the folder \"" + folder + "\" " +
                     (err == ENOENT || err == ENOTDIR ? std::string("does not exist.")
                                                      : "cannot be reached. " + SystemErrorText(err)));
  }
  if (!S_ISDIR(st.st_mode))
    throw EFileError("Virtual board file " + quoted + ": \"" + folder + "\" is not a folder.");
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw EFileError("Virtual board file " + quoted + ": the folder \"" + folder + "\" is not writable. " +
                     SystemErrorText(errno));
  // Every check the save that makes a missing file makes, made now: a link
  // it would not follow, a file it may not write. Nothing is left behind.
  { TAtomicFile probe(file, TSharedFileRule::ModeDecides); }
  checkSize();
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
    *why = (err == ENOSYS ? "this kernel offers no port I/O (" : "no port permission (") + SystemErrorText(err) + ")";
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
    *why = "no parallel port device opens (" + SystemErrorText(backend->LastError()) + ")";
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
    // Made as a run that finds it missing would make it at its end: erased,
    // the plain image of a chip at rest.
    const TBoardKind board = spec.board;
    return std::make_unique<TBoardLock>(spec.file, "virtual board " + spec.file,
                                        [board](const std::string& path) { TVirtualBoard(board).SaveState(path); });
  }
  std::string dir = env.lockDir;
  if (dir.empty()) {
    const TPortLockDir found = FindPortLockDir();
    dir = found.dir;
    // Without the machine's lock folder a program of another user does not
    // see this lock and may drive the same port in between: said once a run.
    static std::once_flag warned;
    if (!found.machineWide)
      std::call_once(warned, [&] {
        std::fprintf(stderr,
                     "Warning: the lock folder %s cannot be used (%s), so the port is locked in \"%s\": the lock is "
                     "not machine-wide, and another user's program may use the port at the same time.\n",
                     kMachineLockDir, found.why.c_str(), dir.c_str());
      });
  }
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
    // no trace is started. A board file that cannot serve is said as such,
    // before its lock would make a missing one.
    if (spec_.kind == TPortSpec::TKind::Sim && !spec_.file.empty()) CheckBoardFile(spec_.file, spec_.board);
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
  try {
    backend_ = CreatePortBackend(spec_, env_);
    board_ = dynamic_cast<TVirtualBoard*>(backend_.get());
    installed_ = backend_.get();
    if (!traceFile.empty()) trace_ = std::make_unique<TTracePortBackend>(*backend_, traceFile);
  } catch (...) {
    // Nothing ran on the board: leave its file exactly as it was (or absent).
    if (board_) board_->DetachFile();
    if (runLock_) runLock_->RemoveMadeFile();
    throw;
  }
  if (trace_) installed_ = trace_.get();
  if (mode_ == TBoardSharing::TMode::EachUse) {
    if (board_ && !board_->AttachedFile().empty()) {
      // The file is read again when changed and written by each use, under the lock.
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

TPortSession::TFileStamp TPortSession::StampOf(const std::string& path) const {
  TFileStamp stamp;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // The chip's state is stored into a mapped page, which not every file
  // system stamps with a new time: the record itself is part of the stamp.
  if (stamp.size == BoardFileSize(spec_.board)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      stamp.record.resize(kBoardRecordBytes);
      if (::pread(fd, stamp.record.data(), kBoardRecordBytes, static_cast<off_t>(BoardFlashSize(spec_.board))) !=
          static_cast<ssize_t>(kBoardRecordBytes))
        stamp.record.clear();
      ::close(fd);
    }
  }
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
    // Another program may have used the board since our last use: it writes
    // the file in place (a new time, or a new record) or replaces it (a new
    // inode), so an unchanged stamp means unchanged contents.
    // A chip left busy went on meanwhile by the wall clock, as the file's
    // clock pair lets a load tell.
    const TFileStamp stamp = StampOf(boardFile_);
    if (reloadFile_ || !(stamp == boardFileStamp_) || board_->ChipOperation() != TVirtualBoard::TOp::None) {
      board_->LoadState(boardFile_);
      boardFileStamp_ = stamp;
      reloadFile_ = false;
    }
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
  if (boardFile_.empty()) return;
  // The file is brought up to date in place (made when missing), never
  // replaced. After a failed write the next use reads back what the file
  // really holds, as a board that lost power would.
  reloadFile_ = true;
  struct TDetach {
    TVirtualBoard* board;
    ~TDetach() { board->DetachFile(); }
  } detach{board_};
  board_->Flush();
  board_->DetachFile();
  // Taken after our own writes: only another program's change differs from it.
  boardFileStamp_ = StampOf(boardFile_);
  reloadFile_ = false;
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
    // A board file named but never made (no use came about): its lock makes
    // it, erased, as every run's does, unless another program has the
    // board right now and has made it itself.
    BoardLockFor(spec_, spec_.base, env_)->TryAcquire();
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
