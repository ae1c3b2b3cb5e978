// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/uImageFormats.h"

#include <algorithm>
#include <cctype>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uFormat.h"

namespace aldrabm {

namespace {

// A text image of the largest flash takes about three times its bytes.
constexpr uint64_t kTextPerByte = 4;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return s;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

struct TLine {
  int number;        // 1-based, as an editor counts them
  std::string text;  // without the line end and trailing blanks
};

// The non-empty lines of a text file, each with its number.
std::vector<TLine> LinesOf(const std::vector<uint8_t>& file) {
  std::vector<TLine> lines;
  std::string line;
  int number = 1;
  auto flush = [&] {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (!line.empty()) lines.push_back({number, line});
    line.clear();
  };
  for (uint8_t b : file) {
    if (b == '\n') {
      flush();
      ++number;
    } else {
      line += static_cast<char>(b);
    }
  }
  flush();
  return lines;
}

// The image being decoded: bytes given so far, gaps 0xFF, each byte given once.
class TImageBuilder {
 public:
  TImageBuilder(const std::string& name, uint64_t limit) : name_(name), limit_(limit) {}

  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw EAldraError(Format("%s line %d: %s", {name_, line, what}));
  }

  void Put(int line, uint64_t address, const std::vector<uint8_t>& data) {
    if (data.empty()) return;
    const uint64_t end = address + data.size();
    if (end > limit_)
      Fail(line, Format("address 0x%0.6x is beyond the flash (%d KB)",
                        {static_cast<long long>(std::max(address, limit_)), static_cast<long long>(limit_ / 1024)}));
    if (end > bytes_.size()) {
      bytes_.resize(static_cast<size_t>(end), 0xFF);
      given_.resize(static_cast<size_t>(end), false);
    }
    for (size_t i = 0; i < data.size(); ++i) {
      const auto at = static_cast<size_t>(address + i);
      if (given_[at] && bytes_[at] != data[i])
        Fail(line, Format("the byte at 0x%0.6x is given twice, as 0x%0.2x and as 0x%0.2x",
                          {static_cast<long long>(at), bytes_[at], data[i]}));
      bytes_[at] = data[i];
      given_[at] = true;
    }
  }

  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::string name_;
  uint64_t limit_;
  std::vector<uint8_t> bytes_;
  std::vector<bool> given_;
};

// The bytes of a record's hexadecimal digits from offset first on.
std::vector<uint8_t> RecordBytes(const TImageBuilder& image, const TLine& line, size_t first) {
  const std::string& t = line.text;
  if ((t.size() - first) % 2 != 0) image.Fail(line.number, "malformed record: an odd number of hexadecimal digits");
  std::vector<uint8_t> bytes;
  for (size_t i = first; i < t.size(); i += 2) {
    const int hi = HexDigit(t[i]), lo = HexDigit(t[i + 1]);
    if (hi < 0 || lo < 0)
      image.Fail(line.number, Format("malformed record: '%s' is not a hexadecimal digit",
                                     {std::string(1, hi < 0 ? t[i] : t[i + 1])}));
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

uint64_t BigEndian(const std::vector<uint8_t>& bytes, size_t first, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | bytes[first + i];
  return value;
}

std::vector<uint8_t> DecodeIntelHex(const std::vector<uint8_t>& file, const std::string& name, uint64_t limit) {
  TImageBuilder image(name, limit);
  uint64_t base = 0;
  bool ended = false;
  int lastLine = 0;
  for (const TLine& line : LinesOf(file)) {
    lastLine = line.number;
    if (line.text[0] != ':') image.Fail(line.number, "not an Intel HEX record (it does not start with ':')");
    if (ended) image.Fail(line.number, "a record after the end-of-file record");
    const std::vector<uint8_t> b = RecordBytes(image, line, 1);
    if (b.size() < 5) image.Fail(line.number, "malformed record: too short");
    const size_t count = b[0];
    if (b.size() != count + 5)
      image.Fail(line.number, Format("malformed record: its length byte says %d data bytes, the line holds %d",
                                     {static_cast<long long>(count), static_cast<long long>(b.size()) - 5}));
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i) sum += b[i];
    const auto expected = static_cast<uint8_t>(0x100 - (sum & 0xFF));
    if (b.back() != expected) image.Fail(line.number, Format("checksum 0x%0.2x, expected 0x%0.2x", {b.back(), expected}));
    const auto offset = static_cast<uint64_t>(BigEndian(b, 1, 2));
    const uint8_t type = b[3];
    const std::vector<uint8_t> data(b.begin() + 4, b.end() - 1);
    switch (type) {
      case 0x00: image.Put(line.number, base + offset, data); break;
      case 0x01: ended = true; break;
      case 0x02:
      case 0x04:
        if (count != 2)
          image.Fail(line.number, Format("malformed record: a type %0.2x record holds 2 data bytes, not %d",
                                         {type, static_cast<long long>(count)}));
        base = type == 0x02 ? BigEndian(data, 0, 2) << 4 : BigEndian(data, 0, 2) << 16;
        break;
      case 0x03:
      case 0x05: break;  // where a program starts: nothing a flash holds
      default:
        image.Fail(line.number, Format("record type %0.2x is not supported (00, 01, 02 and 04; 03 and 05 are "
                                       "ignored)", {type}));
    }
  }
  if (!ended) image.Fail(lastLine + 1, "the file ends without an end-of-file record (type 01)");
  return image.Take();
}

std::vector<uint8_t> DecodeSRecord(const std::vector<uint8_t>& file, const std::string& name, uint64_t limit) {
  TImageBuilder image(name, limit);
  bool ended = false;
  uint64_t dataRecords = 0;
  for (const TLine& line : LinesOf(file)) {
    const std::string& t = line.text;
    if (t[0] != 'S' || t.size() < 2 || !std::isdigit(static_cast<unsigned char>(t[1])))
      image.Fail(line.number, "not an S-record (it does not start with S and a digit)");
    if (ended) image.Fail(line.number, "a record after the end record");
    const int type = t[1] - '0';
    const std::vector<uint8_t> b = RecordBytes(image, line, 2);
    if (b.size() < 2) image.Fail(line.number, "malformed record: too short");
    const size_t count = b[0];
    if (b.size() != count + 1)
      image.Fail(line.number, Format("malformed record: its count byte says %d bytes, the line holds %d",
                                     {static_cast<long long>(count), static_cast<long long>(b.size()) - 1}));
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i) sum += b[i];
    const auto expected = static_cast<uint8_t>(~sum & 0xFF);
    if (b.back() != expected) image.Fail(line.number, Format("checksum 0x%0.2x, expected 0x%0.2x", {b.back(), expected}));
    // Address (or count) bytes of each type; 0 marks a type not supported.
    static const size_t kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const size_t width = kAddressBytes[type];
    if (width == 0)
      image.Fail(line.number, Format("record type S%d is not supported (S0 to S3, S5 to S9)", {type}));
    if (count < width + 1)
      image.Fail(line.number, Format("malformed record: an S%d record holds at least %d bytes, not %d",
                                     {type, static_cast<long long>(width + 1), static_cast<long long>(count)}));
    const uint64_t value = BigEndian(b, 1, width);
    const std::vector<uint8_t> data(b.begin() + 1 + static_cast<long>(width), b.end() - 1);
    if (type >= 1 && type <= 3) {
      image.Put(line.number, value, data);
      ++dataRecords;
    } else if (type == 5 || type == 6) {
      // A count that disagrees means records were lost or added on the way.
      if (value != dataRecords)
        image.Fail(line.number, Format("record count %d, but %d data records come before it",
                                       {static_cast<long long>(value), static_cast<long long>(dataRecords)}));
    } else if (type >= 7) {
      ended = true;
    }
  }
  // The end record only gives where a program starts; many files leave it out.
  return image.Take();
}

std::string Hex2(uint8_t b) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {kDigits[b >> 4], kDigits[b & 15]};
}

// One record line from its bytes (checksum excluded) and its checksum.
void AppendRecord(std::string& out, const char* start, const std::vector<uint8_t>& bytes, uint8_t checksum) {
  out += start;
  for (uint8_t b : bytes) out += Hex2(b);
  out += Hex2(checksum);
  out += '\n';
}

void AppendIntelHex(std::string& out, uint16_t offset, uint8_t type, const uint8_t* data, size_t count) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(count), static_cast<uint8_t>(offset >> 8),
                            static_cast<uint8_t>(offset), type};
  b.insert(b.end(), data, data + count);
  unsigned sum = 0;
  for (uint8_t x : b) sum += x;
  AppendRecord(out, ":", b, static_cast<uint8_t>(0x100 - (sum & 0xFF)));
}

void AppendSRecord(std::string& out, int type, uint64_t value, size_t width, const uint8_t* data, size_t count) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(width + count + 1)};
  for (size_t i = width; i-- > 0;) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
  b.insert(b.end(), data, data + count);
  unsigned sum = 0;
  for (uint8_t x : b) sum += x;
  const char start[3] = {'S', static_cast<char>('0' + type), 0};
  AppendRecord(out, start, b, static_cast<uint8_t>(~sum & 0xFF));
}

constexpr size_t kRecordBytes = 16;

std::string EncodeIntelHex(const std::vector<uint8_t>& image) {
  std::string out;
  uint64_t upper = 0;
  for (size_t at = 0; at < image.size(); at += kRecordBytes) {
    if ((at >> 16) != upper) {
      upper = at >> 16;
      const uint8_t seg[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
      AppendIntelHex(out, 0, 0x04, seg, 2);
    }
    AppendIntelHex(out, static_cast<uint16_t>(at), 0x00, image.data() + at, std::min(kRecordBytes, image.size() - at));
  }
  AppendIntelHex(out, 0, 0x01, nullptr, 0);
  return out;
}

std::string EncodeSRecord(const std::vector<uint8_t>& image) {
  const size_t width = image.size() <= 0x10000 ? 2 : image.size() <= 0x1000000 ? 3 : 4;
  const int dataType = static_cast<int>(width) - 1;  // S1, S2, S3
  std::string out;
  AppendSRecord(out, 0, 0, 2, nullptr, 0);
  uint64_t records = 0;
  for (size_t at = 0; at < image.size(); at += kRecordBytes, ++records)
    AppendSRecord(out, dataType, at, width, image.data() + at, std::min(kRecordBytes, image.size() - at));
  if (records <= 0xFFFF) AppendSRecord(out, 5, records, 2, nullptr, 0);
  else if (records <= 0xFFFFFF) AppendSRecord(out, 6, records, 3, nullptr, 0);
  AppendSRecord(out, 10 - dataType, 0, width, nullptr, 0);  // S9, S8, S7
  return out;
}

}  // namespace

TImageFormat ImageFormatByName(const std::string& name) {
  const std::string n = Lower(name);
  if (n == "auto") return TImageFormat::Auto;
  if (n == "bin") return TImageFormat::Binary;
  if (n == "ihex") return TImageFormat::IntelHex;
  if (n == "srec") return TImageFormat::SRecord;
  throw EAldraError("Unknown image format \"" + name + "\": bin, ihex or srec", fkUsage);
}

const char* ImageFormatName(TImageFormat format) {
  switch (format) {
    case TImageFormat::Auto: return "auto";
    case TImageFormat::Binary: return "bin";
    case TImageFormat::IntelHex: return "ihex";
    case TImageFormat::SRecord: return "srec";
  }
  return "auto";
}

TImageFormat ImageFormatOfContent(const std::vector<uint8_t>& file) {
  for (uint8_t b : file)
    if ((b < 0x20 || b > 0x7E) && b != '\r' && b != '\n' && b != '\t') return TImageFormat::Binary;
  const std::vector<TLine> lines = LinesOf(file);
  if (lines.empty()) return TImageFormat::Binary;
  // The first line decides; a later line that is no record of that format is
  // then refused naming it, instead of the whole text taken as raw bytes.
  const std::string& first = lines.front().text;
  if (first[0] == ':') return TImageFormat::IntelHex;
  if (first[0] == 'S' && first.size() > 1 && std::isdigit(static_cast<unsigned char>(first[1])))
    return TImageFormat::SRecord;
  return TImageFormat::Binary;
}

TImageFormat ImageFormatForName(const std::string& fileName, TImageFormat forced) {
  if (forced != TImageFormat::Auto) return forced;
  const std::string n = Lower(fileName);
  for (const char* s : {".hex", ".ihx"})
    if (EndsWith(n, s)) return TImageFormat::IntelHex;
  for (const char* s : {".s19", ".s28", ".s37", ".srec", ".mot"})
    if (EndsWith(n, s)) return TImageFormat::SRecord;
  return TImageFormat::Binary;
}

std::vector<uint8_t> DecodeImage(const std::vector<uint8_t>& file, const std::string& name, TImageFormat format,
                                 uint64_t limit) {
  if (format == TImageFormat::Auto) format = ImageFormatOfContent(file);
  switch (format) {
    case TImageFormat::IntelHex: return DecodeIntelHex(file, name, limit);
    case TImageFormat::SRecord: return DecodeSRecord(file, name, limit);
    default: return file;
  }
}

std::vector<uint8_t> EncodeImage(const std::vector<uint8_t>& image, TImageFormat format) {
  std::string text;
  if (format == TImageFormat::IntelHex) text = EncodeIntelHex(image);
  else if (format == TImageFormat::SRecord) text = EncodeSRecord(image);
  else return image;
  return {text.begin(), text.end()};
}

uint64_t ImageFileSizeLimit(TImageFormat format, uint64_t limit) {
  // Text records take room: a raw file larger than the flash is still refused
  // by the size rules of whoever takes the bytes.
  return format == TImageFormat::Binary ? limit : limit * kTextPerByte;
}

std::vector<uint8_t> ReadImageFile(const std::string& path, TImageFormat format, uint64_t limit,
                                   const std::string& name) {
  const uint64_t readLimit = ImageFileSizeLimit(format, limit);
  uint64_t size = 0;
  // Too large for any image, text or not: refused before a byte is read.
  if (RegularFileSize(path, size) && size > readLimit) throw EAldraError("Flash image file is an invalid size");
  return DecodeImage(ReadWholeFile(path, readLimit), name.empty() ? path : name, format, limit);
}

}  // namespace aldrabm
