#pragma once
// Runs the real aldrabm-cli as a user would: its own process, a temporary
// program folder (ALDRABM_HOME), virtual boards with state files there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace clitest {

namespace fs = std::filesystem;

constexpr size_t kBank = 0x40000;
constexpr size_t kMB = 0x100000;

// The two signatures every BIOS image carries, in file order.
constexpr uint8_t kStartSignature[16] = {0x09, 0x00, 0x00, 0xFF, 0x08, 0x00, 0x00, 0xFF,
                                         0x65, 0xD0, 0x16, 0x2B, 0x2D, 0x32, 0x46, 0x33};
constexpr uint8_t kEndSignature[16] = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x9B, 0xCF, 0x00,
                                       0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0xCF, 0x00};

class TempHome {
 public:
  TempHome() {
    std::string t = (fs::temp_directory_path() / "aldrabm-cli-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string File(const std::string& name) const { return (fs::path(path) / name).string(); }
  std::string path;
};

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadText(const std::string& path) {
  auto b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

// Starts aldrabm-cli with args, ALDRABM_HOME = home, LC_ALL=C and no
// ALDRABM_PORT; `out` and `err` receive the read ends of its stdout and
// stderr. Returns its pid, or -1 when no pipe could be made.
inline pid_t SpawnCli(const std::vector<std::string>& args, const std::string& home, int& out, int& err) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0) return -1;
  if (pipe(errPipe) != 0) {
    close(outPipe[0]), close(outPipe[1]);
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]), close(outPipe[1]), close(errPipe[0]), close(errPipe[1]);
    setenv("ALDRABM_HOME", home.c_str(), 1);
    setenv("LC_ALL", "C", 1);
    unsetenv("ALDRABM_PORT");
    std::vector<char*> argv;
    std::string program = ALDRABM_CLI_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  out = outPipe[0];
  err = errPipe[0];
  return pid;
}

// Runs aldrabm-cli as SpawnCli starts it, to its end. When interruptOn is
// given, SIGINT is sent once as soon as stderr contains that text (the
// program is then in the middle of its work).
inline RunResult RunCli(const std::vector<std::string>& args, const std::string& home,
                        const char* interruptOn = nullptr) {
  int outFd = -1, errFd = -1;
  const pid_t pid = SpawnCli(args, home, outFd, errFd);
  if (pid < 0) return {};
  RunResult result;
  bool interrupted = false;
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      if (interruptOn && !interrupted && result.err.find(interruptOn) != std::string::npos) {
        kill(pid, SIGINT);
        interrupted = true;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Random bytes that form BIOS images: the start signature at offset 0 and the
// end signature 32 bytes before the end of every block of blockSize bytes, so
// the file splits into banks of blockSize.
inline std::vector<uint8_t> BiosImage(size_t size, size_t blockSize, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  if (size == 0) return bytes;
  std::copy(std::begin(kStartSignature), std::end(kStartSignature), bytes.begin());
  for (size_t end = blockSize; end <= size; end += blockSize)
    std::copy(std::begin(kEndSignature), std::end(kEndSignature), bytes.begin() + static_cast<long>(end - 32));
  return bytes;
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// Byte-for-byte comparison by the system's cmp, independent of our code.
inline bool SameFiles(const std::string& a, const std::string& b) {
  std::string command = "cmp -s '" + a + "' '" + b + "'";
  return std::system(command.c_str()) == 0;
}

// The MD5 digest of a file by the system's md5sum.
inline std::string Md5Sum(const std::string& path) {
  std::string command = "md5sum '" + path + "'";
  FILE* p = popen(command.c_str(), "r");
  char buf[128] = {};
  if (p) {
    if (!fgets(buf, sizeof buf, p)) buf[0] = 0;
    pclose(p);
  }
  return std::string(buf).substr(0, 32);
}

}  // namespace clitest
