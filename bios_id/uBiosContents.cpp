// SPDX-License-Identifier: GPL-3.0-or-later
// The recogniser of a bank's contents. Marker strings are looked for as they
// stand in the builds; a structure (a firmware volume header, a CBFS header,
// an option ROM, an LZH header) counts only when its own checks hold, so that
// random bytes that happen to hold a few marker letters are not taken for one.
#include "bios_id/uBiosContents.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/uFormat.h"
#include "bios_id/uBiosDictionary.h"
#include "bios_id/uMD5.h"

namespace aldrabm {

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }
uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

bool Printable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

// The offset of the first occurrence of marker, or npos.
size_t Find(std::string_view bytes, std::string_view marker, size_t from = 0) { return bytes.find(marker, from); }

// The printable run around offset at, blanks trimmed, at most 80 characters
// from its start.
std::string RunAround(std::string_view bytes, size_t at) {
  size_t first = at, last = at;
  while (first > 0 && Printable(static_cast<uint8_t>(bytes[first - 1])) && at - first < 80) --first;
  while (last < bytes.size() && Printable(static_cast<uint8_t>(bytes[last])) && last - first < 80) ++last;
  std::string run(bytes.substr(first, last - first));
  const size_t a = run.find_first_not_of(' '), b = run.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : run.substr(a, b - a + 1);
}

bool Digit(char c) { return c >= '0' && c <= '9'; }
int Two(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// "MM/DD/YY" with a real month and day, as MM/DD/YYYY (years 80 to 99 are
// the 1900s: no PC BIOS is older).
std::string PlausibleDate(const char* p) {
  if (!(Digit(p[0]) && Digit(p[1]) && p[2] == '/' && Digit(p[3]) && Digit(p[4]) && p[5] == '/' && Digit(p[6]) &&
        Digit(p[7])))
    return std::string();
  const int month = Two(p), day = Two(p + 3), year = Two(p + 6);
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::string();
  return std::string(p, 6) + (year >= 80 ? "19" : "20") + std::string(p + 6, 2);
}

// An Award BIOS ID string: "MM/DD/YYYY-" and a printable text after it that
// names the chipset, e.g. "10/25/2000-i440BX-W977-2A69KA1DC-00".
std::string AwardIdString(std::string_view bytes) {
  for (size_t at = Find(bytes, "-"); at != std::string::npos; at = Find(bytes, "-", at + 1)) {
    if (at < 10) continue;
    const char* p = bytes.data() + at - 10;
    if (!(Digit(p[0]) && Digit(p[1]) && p[2] == '/' && Digit(p[3]) && Digit(p[4]) && p[5] == '/' && Digit(p[6]) &&
          Digit(p[7]) && Digit(p[8]) && Digit(p[9])))
      continue;
    const int month = Two(p), day = Two(p + 3);
    if (month < 1 || month > 12 || day < 1 || day > 31) continue;
    // A chipset name of a few printable characters follows the dash.
    size_t end = at + 1;
    while (end < bytes.size() && Printable(static_cast<uint8_t>(bytes[end])) && end - at < 60) ++end;
    if (end - at < 4) continue;
    return std::string(bytes.substr(at - 10, end - (at - 10)));
  }
  return std::string();
}

// A build's version as a string of its own between NULs: "1.16.2-debian-1",
// "rel-1.16.3-0-gabc": digits, a dot, digits, then a dot or a dash.
std::string BuildVersionString(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = std::min(bytes.find('\0', at), bytes.size());
    std::string_view run = bytes.substr(at, end - at);
    if (at > 0 && bytes[at - 1] == '\0' && end < bytes.size() && run.size() >= 5 && run.size() <= 60 &&
        std::all_of(run.begin(), run.end(), [](char ch) { return Printable(static_cast<uint8_t>(ch)); })) {
      std::string_view v = run.substr(0, 4) == "rel-" ? run.substr(4) : run;
      size_t i = 0;
      while (i < v.size() && Digit(v[i])) ++i;
      const size_t major = i;
      if (major > 0 && i < v.size() && v[i] == '.') {
        ++i;
        const size_t minorFrom = i;
        while (i < v.size() && Digit(v[i])) ++i;
        if (i > minorFrom && i < v.size() && (v[i] == '.' || v[i] == '-')) return std::string(run);
      }
    }
    at = end + 1;
  }
  return std::string();
}

// A UEFI firmware volume header at offset at: "_FVH" at 40, a header length
// that fits, a volume length that covers it, and header words that sum to 0.
bool FirmwareVolumeAt(const uint8_t* data, size_t size, size_t at) {
  if (at + 56 > size || std::memcmp(data + at + 40, "_FVH", 4) != 0) return false;
  const uint16_t headerLength = Le16(data + at + 48);
  const uint64_t volumeLength = Le64(data + at + 32);
  if (headerLength < 56 || headerLength % 2 != 0 || at + headerLength > size || volumeLength < headerLength)
    return false;
  uint16_t sum = 0;
  for (size_t i = 0; i < headerLength; i += 2) sum = static_cast<uint16_t>(sum + Le16(data + at + i));
  return sum == 0;
}

bool HasFirmwareVolume(const uint8_t* data, size_t size) {
  // Volumes start on 8-byte boundaries at the least.
  for (size_t at = 0; at + 56 <= size; at += 8)
    if (FirmwareVolumeAt(data, size, at)) return true;
  return false;
}

// A CBFS master header ("ORBC" with a known version, an alignment that is a
// power of two) or a CBFS file header ("LARCHIVE" with its offset past the
// header's fixed part).
bool HasCbfs(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t at = Find(bytes, "ORBC"); at != std::string::npos; at = Find(bytes, "ORBC", at + 1)) {
    if (at + 32 > bytes.size()) break;
    const uint32_t version = Be32(data + at + 4), align = Be32(data + at + 16);
    if ((version == 0x31313131 || version == 0x31313132) && align != 0 && (align & (align - 1)) == 0) return true;
  }
  for (size_t at = Find(bytes, "LARCHIVE"); at != std::string::npos; at = Find(bytes, "LARCHIVE", at + 1)) {
    if (at + 24 > bytes.size()) break;
    const uint32_t length = Be32(data + at + 8), offset = Be32(data + at + 20);
    if (offset >= 24 && offset < 0x10000 && length <= bytes.size()) return true;
  }
  return false;
}

void FindOptionRoms(const uint8_t* data, size_t size, std::vector<TOptionRom>& roms) {
  size_t at = 0;
  while (at + 3 <= size) {
    if (data[at] != 0x55 || data[at + 1] != 0xAA) {
      at += 0x800;
      continue;
    }
    TOptionRom rom;
    rom.offset = static_cast<uint32_t>(at);
    rom.size = data[at + 2] * 512u;
    if (rom.size > 0 && at + rom.size <= size) {
      uint8_t sum = 0;
      for (size_t i = 0; i < rom.size; ++i) sum = static_cast<uint8_t>(sum + data[at + i]);
      rom.checksumValid = sum == 0;
      // The PCI data structure lies inside the image; its pointer is at 0x18.
      if (rom.size >= 0x1A) {
        const size_t pcir = Le16(data + at + 0x18);
        if (pcir >= 0x1A && pcir + 8 <= rom.size && std::memcmp(data + at + pcir, "PCIR", 4) == 0) {
          rom.hasPci = true;
          rom.vendorId = Le16(data + at + pcir + 4);
          rom.deviceId = Le16(data + at + pcir + 6);
        }
      }
    }
    roms.push_back(rom);
    // A valid image is passed over whole: a boundary inside it is its own
    // code, except where the next image of a chain begins right after it.
    const bool whole = rom.checksumValid || rom.hasPci;
    at += whole ? (rom.size + 0x7FF) / 0x800 * 0x800 : 0x800;
  }
}

// An LZH header of level 0 or 1 at offset at: "-lh?-" at offset 2, a header
// size that holds its name, a header checksum that matches, compressed bytes
// that fit the bank.
bool LzhModuleAt(const uint8_t* data, size_t size, size_t at, TLzhModule& module) {
  if (at + 24 > size) return false;
  const uint8_t* h = data + at;
  if (!(h[2] == '-' && h[3] == 'l' && h[4] == 'h' && ((h[5] >= '0' && h[5] <= '7') || h[5] == 'd') && h[6] == '-'))
    return false;
  const size_t headerSize = h[0];
  const uint8_t level = h[20], nameLength = h[21];
  if (level > 1 || headerSize < 22u + nameLength || at + 2 + headerSize > size) return false;
  uint8_t sum = 0;
  for (size_t i = 0; i < headerSize; ++i) sum = static_cast<uint8_t>(sum + h[2 + i]);
  if (sum != h[1]) return false;
  module.offset = static_cast<uint32_t>(at);
  module.method = std::string(reinterpret_cast<const char*>(h + 2), 5);
  module.compressedSize = Le32(h + 7);
  module.originalSize = Le32(h + 11);
  if (at + 2 + headerSize + module.compressedSize > size) return false;
  module.name.clear();
  for (size_t i = 0; i < nameLength; ++i) {
    const uint8_t c = h[22 + i];
    module.name += Printable(c) ? static_cast<char>(c) : '?';
  }
  return true;
}

void FindLzhModules(const uint8_t* data, size_t size, std::vector<TLzhModule>& modules) {
  size_t at = 0;
  while (at + 24 <= size) {
    TLzhModule module;
    if (LzhModuleAt(data, size, at, module)) {
      modules.push_back(module);
      at += 2 + data[at] + module.compressedSize;  // the next header follows the compressed bytes
    } else {
      ++at;
    }
  }
}

struct TMarker {
  const char* vendor;
  std::vector<const char*> strings;
};

}  // namespace

TBiosContents RecogniseContents(const uint8_t* data, size_t size, const TBiosDictionary& dictionary) {
  TBiosContents c;
  c.size = size;
  c.md5 = Md5Hex(data, size);
  c.description = dictionary.Lookup(c.md5);
  c.crc32 = static_cast<uint32_t>(crc32_z(crc32_z(0L, Z_NULL, 0), data, size));
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += data[i];
  c.sum16 = static_cast<uint16_t>(sum);
  c.sum8Zero = (sum & 0xFF) == 0;
  c.erased = size > 0 && std::all_of(data, data + size, [](uint8_t b) { return b == 0xFF; });
  if (size == 0 || c.erased) return c;

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (size >= 0x10000) c.date = PlausibleDate(reinterpret_cast<const char*>(data) + size - 0x10000 + 0xFFF5);

  // Structures first: a UEFI or coreboot build carries its payloads' names
  // (SeaBIOS as a payload, say) as strings.
  if (HasFirmwareVolume(data, size)) {
    c.vendor = "UEFI";
  } else if (HasCbfs(bytes)) {
    c.vendor = "coreboot";
    if (size_t at = Find(bytes, "coreboot"); at != std::string::npos) c.version = RunAround(bytes, at);
  } else if (size_t at = Find(bytes, "SeaBIOS (version "); at != std::string::npos) {
    c.vendor = "SeaBIOS";
    const size_t from = at + std::strlen("SeaBIOS (version ");
    const size_t end = bytes.find(')', from);
    if (end != std::string::npos && end - from <= 80) c.version = std::string(bytes.substr(from, end - from));
    // A build that prints its version through a format keeps the version
    // text as a string of its own.
    if (c.version.find('%') != std::string::npos) c.version = BuildVersionString(bytes);
  } else {
    // The Award marker before Phoenix: Award builds after the merger name both.
    static const TMarker kMarkers[] = {
        {"Award", {"Award Software", "AWARD"}},
        {"AMI", {"American Megatrends", "AMIBIOS"}},
        {"Phoenix", {"Phoenix Technologies", "PhoenixBIOS"}},
        {"SeaBIOS", {"SeaBIOS"}},
        {"coreboot", {"coreboot"}},
    };
    for (const TMarker& m : kMarkers) {
      size_t found = std::string::npos;
      for (const char* s : m.strings) found = std::min(found, Find(bytes, s));
      if (found == std::string::npos) continue;
      c.vendor = m.vendor;
      // The short marker names the version string where there is one
      // ("AMIBIOS 08.00.15", "PhoenixBIOS 4.0 Release 6.0").
      const size_t shortAt = Find(bytes, m.strings.back());
      c.version = RunAround(bytes, shortAt != std::string::npos ? shortAt : found);
      if (c.vendor == std::string("Award")) {
        std::string id = AwardIdString(bytes);
        if (!id.empty()) c.version = id;
      }
      break;
    }
  }
  FindOptionRoms(data, size, c.optionRoms);
  if (c.vendor == std::string("Award")) FindLzhModules(data, size, c.modules);
  return c;
}

std::string ContentsSummary(const TBiosContents& c) {
  std::string text;
  if (c.vendor != kUnknownVendor) {
    text = c.vendor;
    if (!c.version.empty()) {
      // The version as the vendor's string gives it, without the vendor's
      // name twice.
      std::string version = c.version;
      if (version.rfind(c.vendor, 0) == 0) version = version.substr(c.vendor.size());
      const size_t a = version.find_first_not_of(' ');
      version = a == std::string::npos ? std::string() : version.substr(a);
      if (version.size() > 40) version = version.substr(0, 40) + "...";
      if (!version.empty()) text += " " + version;
    }
  }
  if (!c.date.empty()) text += (text.empty() ? "" : ", ") + c.date;
  return text;
}

std::string ContentsReport(const TBiosContents& c) {
  std::string out;
  out += Format("MD5:         %s  %s\n", {c.md5, c.description});
  out += Format("CRC-32:      %s\n", {"0x" + HexDigits(c.crc32, 8)});
  out += Format("Checksum:    %s (16-bit sum of the bytes); 8-bit sum %s\n",
                {"0x" + HexDigits(c.sum16, 4), c.sum8Zero ? "zero" : "not zero"});
  out += Format("Vendor:      %s%s\n", {c.vendor, c.erased ? " (erased: every byte 0xFF)" : ""});
  out += Format("Version:     %s\n", {c.version.empty() ? "-" : c.version});
  out += Format("Date:        %s\n", {c.date.empty() ? "-" : c.date});
  if (c.optionRoms.empty()) {
    out += "Option ROMs: none\n";
  } else {
    out += "Option ROMs:\n";
    for (const TOptionRom& r : c.optionRoms) {
      std::string pci = r.hasPci ? Format(", PCI %s:%s", {HexDigits(r.vendorId, 4),
                                                          HexDigits(r.deviceId, 4)})
                                 : std::string();
      out += Format("  at %s, %d bytes, checksum %s%s\n",
                    {"0x" + HexDigits(r.offset, 5), static_cast<long long>(r.size),
                     r.checksumValid ? "valid" : "invalid", pci});
    }
  }
  if (!c.modules.empty()) {
    out += "Modules:\n";
    for (const TLzhModule& m : c.modules)
      out += Format("  at %s, %s %s, %d bytes packed, %d unpacked\n",
                    {"0x" + HexDigits(m.offset, 5), m.method, m.name,
                     static_cast<long long>(m.compressedSize), static_cast<long long>(m.originalSize)});
  }
  return out;
}

}  // namespace aldrabm
