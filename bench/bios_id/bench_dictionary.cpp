// SPDX-License-Identifier: GPL-3.0-or-later
// Load, look up every digest of, and save a large BIOS dictionary.
//
//   bench_dictionary [entries (100000)]
//
// Writes a dictionary file line by line to a temporary folder (so that writing
// it raises the peak memory little), then times LoadFromFile, a Lookup of every
// digest in upper case, and SaveToFile, and prints the peak resident memory of
// the process (getrusage ru_maxrss) before and after.
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/uFormat.h"
#include "bench/uBenchReport.h"
#include "bios_id/uBiosDictionary.h"

using namespace aldrabm;

namespace {

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

std::string DigestOf(unsigned i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", (i * 0x9E3779B97F4A7C15ull), (i * 0xC2B2AE3D27D4EB4Full) ^ i);
  return buf;
}

std::string DescriptionOf(unsigned i) {
  return "Award Modular BIOS v4.51PG, board " + std::to_string(i) + " (rev. " + std::to_string(i % 7) + ")";
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall-clock and processor time of one phase: on a machine busy with other
// work the wall clock stretches, the processor time much less.
struct Phase {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double cpuStart = CpuSeconds();
  double wall = 0, cpu = 0;
  void Stop() {
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = CpuSeconds() - cpuStart;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const unsigned count = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 100000;

  std::string dir = (std::filesystem::temp_directory_path() / "aldrabm-bench-dict-XXXXXX").string();
  if (!mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string in = dir + "/bios.ini", out = dir + "/saved.ini";
  {
    std::ofstream file(in, std::ios::binary);
    for (unsigned i = 0; i < count; ++i) file << FormatDictionaryLine(DigestOf(i), DescriptionOf(i)) << "\r\n";
  }
  const auto fileSize = std::filesystem::file_size(in);
  const long peakBefore = PeakKiB();

  TBiosDictionary dictionary;
  Phase load;
  dictionary.LoadFromFile(in);
  load.Stop();

  Phase lookup;
  unsigned found = 0;
  for (unsigned i = 0; i < count; ++i) {
    std::string digest = DigestOf(i);
    for (char& c : digest)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    found += dictionary.Lookup(digest) != kUnknownDescription;
  }
  lookup.Stop();

  Phase save;
  dictionary.SaveToFile(out);
  save.Stop();
  const long peakAfter = PeakKiB();

  const bool same = std::filesystem::file_size(out) == fileSize;
  std::filesystem::remove_all(dir);

  std::printf("dictionary: %u entries, file of %.1f MB\n", count, static_cast<double>(fileSize) / 1e6);
  std::printf("            wall clock  processor\n");
  std::printf("load        %8.3f s  %8.3f s\n", load.wall, load.cpu);
  std::printf("lookup all  %8.3f s  %8.3f s  (%u found, %.0f ns each by processor time)\n", lookup.wall, lookup.cpu,
              found, lookup.cpu * 1e9 / count);
  std::printf("save        %8.3f s  %8.3f s\n", save.wall, save.cpu);
  std::printf("total       %8.3f s  %8.3f s\n", load.wall + lookup.wall + save.wall, load.cpu + lookup.cpu + save.cpu);
  std::printf("peak memory %8.1f MiB (%.1f MiB before loading)\n", peakAfter / 1024.0, peakBefore / 1024.0);
  if (found != count || !same) {
    std::printf("MISMATCH: found %u of %u, saved file %s\n", found, count, same ? "same size" : "differs in size");
    return 1;
  }
  using bench::Report;
  SetThousandsSeparator(",");  // the same text whatever the locale groups digits with
  const std::string entries = FormatThousands(count) + " entries";
  Report("dictionary of " + entries + ": load (processor time)", load.cpu * 1e3, "ms");
  Report("dictionary of " + entries + ": look up every digest (processor time, each)", lookup.cpu * 1e9 / count,
         "ns");
  Report("dictionary of " + entries + ": save (processor time)", save.cpu * 1e3, "ms");
  Report("dictionary of " + entries + ": load + look up + save (wall clock)",
         (load.wall + lookup.wall + save.wall) * 1e3, "ms");
  Report("dictionary of " + entries + ": peak resident memory", peakAfter / 1024.0, "MiB",
         "same process before loading", peakBefore / 1024.0);
  return 0;
}
