// SPDX-License-Identifier: GPL-3.0-or-later
// MD5 throughput of TMd5Stream against the system's md5sum on the same file.
//
//   bench_md5 [size-in-MiB (64)] [rounds (5)]
//
// Writes a file of random bytes to a temporary folder, digests it with md5sum
// and with TMd5Stream (reading the file in 64 KiB pieces, the same job md5sum
// does, and once more from memory, the way a bank is digested), takes the best
// of the rounds for each, checks that the digests agree and prints the
// throughputs and their ratio.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/uAtomicFile.h"
#include "base/uStreams.h"
#include "bench/uBenchReport.h"
#include "bios_id/uMD5.h"

using namespace aldrabm;

namespace {

// Processor time (user + system) of this process and of its finished children.
double CpuSeconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    total += u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

struct Timing {
  double wall = 1e300;  // best of the rounds
  double cpu = 1e300;
};

// Wall-clock and processor time, each the best of the rounds: the machine may
// be busy with other work, which stretches the wall-clock time of a round.
Timing Best(int rounds, const std::function<void()>& run) {
  Timing best;
  for (int i = 0; i < rounds; ++i) {
    const double cpu0 = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    run();
    best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    best.cpu = std::min(best.cpu, CpuSeconds() - cpu0);
  }
  return best;
}

std::string PeerDigest(const std::string& path) {
  std::string out;
  if (FILE* pipe = popen(("md5sum '" + path + "'").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
  }
  return out.substr(0, 32);
}

std::string FileDigest(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open";
  TMd5Stream md5;
  std::vector<char> buf(1 << 16);
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) md5.Write(buf.data(), static_cast<size_t>(n));
  ::close(fd);
  const std::string raw = md5.DigestString();
  return DigestText(raw.data(), raw.size());
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const size_t size = mib << 20;

  std::string dir = (std::filesystem::temp_directory_path() / "aldrabm-bench-md5-XXXXXX").string();
  if (!mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string path = dir + "/data.bin";

  TMemoryStream data;
  data.SetSize(size);
  std::mt19937_64 gen(1321);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t v = gen();
    std::copy_n(reinterpret_cast<const uint8_t*>(&v), 8, data.Memory() + i);
  }
  AtomicWriteFile(path, data.Memory(), size);

  std::string peer, ours, memory;
  peer = PeerDigest(path);  // warms the page cache for both
  const Timing tPeer = Best(rounds, [&] { peer = PeerDigest(path); });
  const Timing tFile = Best(rounds, [&] { ours = FileDigest(path); });
  const Timing tMemory = Best(rounds, [&] {
    TMd5Stream md5;
    data.SaveTo(md5);
    const std::string raw = md5.DigestString();
    memory = DigestText(raw.data(), raw.size());
  });
  std::filesystem::remove_all(dir);

  const double mb = static_cast<double>(size) / 1e6;
  std::printf("file: %zu MiB of random bytes, best of %d rounds\n", mib, rounds);
  std::printf("                      wall clock            processor time\n");
  auto row = [&](const char* name, const Timing& t, const std::string& digest) {
    std::printf("%-19s %7.3f s %7.1f MB/s   %7.3f s %7.1f MB/s   %s\n", name, t.wall, mb / t.wall, t.cpu,
                mb / t.cpu, digest.c_str());
  };
  row("md5sum", tPeer, peer);
  row("TMd5Stream (file)", tFile, ours);
  row("TMd5Stream (memory)", tMemory, memory);
  std::printf("throughput ratio TMd5Stream/md5sum, wall clock: %.2f (file), %.2f (memory)\n", tPeer.wall / tFile.wall,
              tPeer.wall / tMemory.wall);
  std::printf("throughput ratio TMd5Stream/md5sum, processor:  %.2f (file), %.2f (memory)\n", tPeer.cpu / tFile.cpu,
              tPeer.cpu / tMemory.cpu);
  if (peer != ours || peer != memory) {
    std::printf("DIGESTS DIFFER\n");
    return 1;
  }
  std::printf("digests agree\n");
  using bench::Report;
  const std::string size_text = std::to_string(mib) + " MiB";
  Report("MD5 of a " + size_text + " file, TMd5Stream (wall clock)", mb / tFile.wall, "MB/s",
         "md5sum on the same file", mb / tPeer.wall);
  Report("MD5 of a " + size_text + " file, TMd5Stream (processor time)", mb / tFile.cpu, "MB/s",
         "md5sum on the same file", mb / tPeer.cpu);
  Report("MD5 of " + size_text + " in memory, TMd5Stream (processor time)", mb / tMemory.cpu, "MB/s",
         "md5sum on the same bytes as a file", mb / tPeer.cpu);
  return 0;
}
