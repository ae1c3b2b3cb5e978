// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/uHexModel.h"

#include <QColor>
#include <algorithm>
#include <array>
#include <utility>

namespace aldrabm {

namespace {

// The two forms of each byte value, made once: a cell then hands out a
// shared string instead of forming one on every paint.
struct TByteTexts {
  // Both arrays are indexed by the byte value itself, so any uint8_t is a valid index.
  std::array<QString, 256> hex;
  std::array<QString, 256> text;
  TByteTexts() {
    static const char digits[] = "0123456789ABCDEF";
    for (int v = 0; v < 256; ++v) {
      // The high half comes first: 0x3C gives digits[3] and digits[12], so "3C".
      const QChar pair[2] = {QChar(digits[v >> 4]), QChar(digits[v & 15])};
      hex[v] = QString(pair, 2);
      // Only printable ASCII shows as itself; control bytes and everything from 0x7F up become a
      // dot, so each cell holds exactly one visible character or a space.
      text[v] = QString(v >= 0x20 && v <= 0x7E ? QChar(v) : QChar('.'));
    }
  }
};

const TByteTexts& ByteTexts() {
  // Built on the first call and then shared by every model for the rest of the run.
  static const TByteTexts texts;
  return texts;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The result counts from the start of the buffer, not from `from`. An empty pattern would match at
// once, so Find turns it away beforehand.
std::optional<uint32_t> FindIn(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& pattern, uint32_t from) {
  // Without this check begin() + from could point past the end of the shorter buffer, which Find
  // also searches with the longer one's offsets.
  if (from >= bytes.size()) return std::nullopt;
  const auto at = std::search(bytes.begin() + from, bytes.end(), pattern.begin(), pattern.end());
  if (at == bytes.end()) return std::nullopt;
  return static_cast<uint32_t>(at - bytes.begin());
}

}  // namespace

THexModel::THexModel(QObject* parent, std::vector<uint8_t> bytes, uint32_t baseAddress)
    : QAbstractTableModel(parent), left_(std::move(bytes)), base_(baseAddress) {
  // Read from left_, because the parameter has been moved from by now. compared_ stays 0, which
  // switches off every difference check for a single buffer.
  size_ = static_cast<uint32_t>(left_.size());
  SetBaseFont(QFont());
}

THexModel::THexModel(QObject* parent, std::vector<uint8_t> left, std::vector<uint8_t> right, uint32_t baseAddress,
                     QString leftTitle, QString rightTitle)
    : QAbstractTableModel(parent),
      left_(std::move(left)),
      right_(std::move(right)),
      base_(baseAddress),
      comparing_(true),
      leftTitle_(std::move(leftTitle)),
      rightTitle_(std::move(rightTitle)) {
  // With 100 bytes on the left and 80 on the right, size_ is 100 and compared_ is 80: rows cover
  // all 100, and offsets 80 to 99 count as not compared.
  size_ = static_cast<uint32_t>(std::max(left_.size(), right_.size()));
  compared_ = static_cast<uint32_t>(std::min(left_.size(), right_.size()));
  SetBaseFont(QFont());
  // Has to come last, since it reads compared_ and both buffers.
  Compare();
}

void THexModel::Compare() {
  // Passing base_ makes the ranges start at flash addresses, which is what RangeAfter and
  // RangeBefore are asked with; the other methods here work in buffer offsets.
  ranges_ = DiffRanges(left_.data(), right_.data(), compared_, base_);
  differing_ = 0;
  for (const TDiffRange& r : ranges_) differing_ += r.differing;
}

QColor THexModel::DifferenceColor() { return QColor(255, 196, 196); }

// Prepares the font and brushes once so that data() only hands them out. No signal is emitted, so
// a view already showing cells is not told of a new font.
void THexModel::SetBaseFont(const QFont& font) {
  boldFont_ = font;
  boldFont_.setBold(true);
  differenceBrush_ = QBrush(DifferenceColor());
  uncomparedBrush_ = QBrush(QColor(128, 128, 128));
}

// The inverse of HexColumn and TextColumn. Each side takes 34 columns after the address: for the
// left one 1 to 16 are hex, 17 a gap, 18 to 33 text and 34 a gap. Column 52 gives side 51 / 34 = 1
// and place 51 % 34 = 17, so the first text cell of the right buffer.
THexModel::TColumn THexModel::Column(int column) const {
  if (column <= 0) return {TColumnKind::Address, 0, 0};
  const int side = (column - 1) / kSideColumns;
  const int within = (column - 1) % kSideColumns;
  if (within < kBytesPerRow) return {TColumnKind::Hex, side, within};
  if (within == kBytesPerRow) return {TColumnKind::Gap, side, 0};
  if (within < 2 * kBytesPerRow + 1) return {TColumnKind::Text, side, within - kBytesPerRow - 1};
  return {TColumnKind::Gap, side, 0};
}

std::optional<uint32_t> THexModel::OffsetAt(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return std::nullopt;
  const TColumn c = Column(index.column());
  if (c.kind != TColumnKind::Hex && c.kind != TColumnKind::Text) return std::nullopt;
  // Widened before multiplying so that a large row cannot wrap; row 2, byte 5 is offset 37.
  const uint64_t offset = static_cast<uint64_t>(index.row()) * kBytesPerRow + c.byte;
  // Checked against the cell's own buffer, not size_: the shorter buffer runs out of bytes before
  // the rows end.
  if (offset >= Bytes(c.side).size()) return std::nullopt;
  return static_cast<uint32_t>(offset);
}

// The way back from OffsetAt: offset 37 on the left is row 2, column 6. A side or offset that does
// not exist gives an invalid index.
QModelIndex THexModel::HexIndex(int side, uint32_t offset) const {
  if (side < 0 || side >= Sides() || offset >= Bytes(side).size()) return QModelIndex();
  return index(static_cast<int>(offset / kBytesPerRow), HexColumn(side, static_cast<int>(offset % kBytesPerRow)));
}

QModelIndex THexModel::TextIndex(int side, uint32_t offset) const {
  if (side < 0 || side >= Sides() || offset >= Bytes(side).size()) return QModelIndex();
  return index(static_cast<int>(offset / kBytesPerRow), TextColumn(side, static_cast<int>(offset % kBytesPerRow)));
}

// The bound is tested first, so neither buffer is read past its end, and right_ is not touched
// when there is only one buffer.
bool THexModel::Differs(uint32_t offset) const { return offset < compared_ && left_[offset] != right_[offset]; }

// The binary search relies on ranges_ being sorted by first. A range starting exactly at the
// address is passed over, so repeated calls with the last start move on. The pointer leads into
// ranges_ and holds until that vector changes.
const TDiffRange* THexModel::RangeAfter(uint32_t address) const {
  const auto at = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                   [](uint32_t a, const TDiffRange& r) { return a < r.first; });
  return at == ranges_.end() ? nullptr : &*at;
}

// Steps back from the first range that starts at or after the address. From the middle of a range
// this gives that range's own start, not the previous range.
const TDiffRange* THexModel::RangeBefore(uint32_t address) const {
  const auto at = std::lower_bound(ranges_.begin(), ranges_.end(), address,
                                   [](const TDiffRange& r, uint32_t a) { return r.first < a; });
  return at == ranges_.begin() ? nullptr : &*(at - 1);
}

std::optional<THexMatch> THexModel::Find(const std::vector<uint8_t>& pattern, uint32_t from) const {
  if (pattern.empty()) return std::nullopt;
  auto nearest = [&](uint32_t start) -> std::optional<THexMatch> {
    std::optional<THexMatch> best;
    for (int side = 0; side < Sides(); ++side) {
      const std::optional<uint32_t> at = FindIn(Bytes(side), pattern, start);
      // Strictly smaller, so when both buffers match at the same offset the left one wins.
      if (at && (!best || *at < best->offset)) best = THexMatch{*at, side};
    }
    return best;
  };
  if (std::optional<THexMatch> match = nearest(from)) return match;
  // Nothing after `from`: one pass from the start finds what lies before it.
  return from == 0 ? std::nullopt : nearest(0);
}

std::optional<std::vector<uint8_t>> THexModel::ParseHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  // The first digit of an unfinished byte, or -1 between bytes.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (high >= 0) return std::nullopt;  // a blank inside a byte
      continue;
    }
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      // For "5A" high is 5 and digit 10, which makes 0x5A.
      bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  // A digit still waiting means an odd count, as in "55A".
  if (high >= 0 || bytes.empty()) return std::nullopt;
  return bytes;
}

QString THexModel::AddressText(uint32_t address) {
  return QStringLiteral("%1").arg(address, 6, 16, QLatin1Char('0')).toUpper();
}

int THexModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // Rounds up, so 17 bytes take two rows; the sum is 64-bit because size_ + 15 could wrap in 32
  // bits.
  return static_cast<int>((static_cast<uint64_t>(size_) + kBytesPerRow - 1) / kBytesPerRow);
}

int THexModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return Sides() * kSideColumns;  // the address column stands where the last gap would
}

QVariant THexModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  const TColumn c = Column(index.column());
  // Handled before OffsetAt, which has no offset for the address column and would leave it blank.
  if (c.kind == TColumnKind::Address) {
    if (role == Qt::DisplayRole) return AddressText(base_ + static_cast<uint32_t>(index.row()) * kBytesPerRow);
    if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return QVariant();
  }
  const std::optional<uint32_t> offset = OffsetAt(index);
  // Gaps and cells past the end of their buffer answer nothing for every role.
  if (!offset) return QVariant();
  switch (role) {
    case Qt::DisplayRole: {
      const uint8_t v = Bytes(c.side)[*offset];
      return c.kind == TColumnKind::Hex ? ByteTexts().hex[v] : ByteTexts().text[v];
    }
    case Qt::TextAlignmentRole:
      return QVariant(Qt::AlignCenter);
    case Qt::BackgroundRole:
      if (Differs(*offset)) return differenceBrush_;
      return QVariant();
    case Qt::FontRole:
      if (Differs(*offset)) return boldFont_;
      return QVariant();
    case Qt::ForegroundRole:
      // Needs comparing_ as well: compared_ is 0 for a single buffer, and all its bytes would turn
      // grey.
      if (comparing_ && *offset >= compared_) return uncomparedBrush_;
      return QVariant();
    case Qt::ToolTipRole:
      return ToolTip(*offset);
    default:
      return QVariant();
  }
}

// Takes no side, so the cells of both buffers at one offset show the same tip.
QVariant THexModel::ToolTip(uint32_t offset) const {
  const QString address = AddressText(base_ + offset);
  if (!comparing_) return address;
  const TByteTexts& t = ByteTexts();
  if (offset >= compared_) {
    // Past compared_ only the longer buffer has a byte, so the left size alone tells which one it
    // is.
    const bool onLeft = offset < left_.size();
    return QStringLiteral("%1: %2 only in %3 (not compared)")
        .arg(address, t.hex[Bytes(onLeft ? 0 : 1)[offset]], onLeft ? leftTitle_ : rightTitle_);
  }
  if (!Differs(offset)) return QStringLiteral("%1: %2 in both").arg(address, t.hex[left_[offset]]);
  return QStringLiteral("%1: %2 in %3, %4 in %5")
      .arg(address, t.hex[left_[offset]], leftTitle_, t.hex[right_[offset]], rightTitle_);
}

QVariant THexModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return QAbstractTableModel::headerData(section, orientation, role);
  const TColumn c = Column(section);
  if (c.kind == TColumnKind::Address) return QStringLiteral("Address");
  if (c.kind == TColumnKind::Hex) return QString(QLatin1Char("0123456789ABCDEF"[c.byte]));
  return QString();
}

Qt::ItemFlags THexModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Enabled but not selectable, so a selection holds only cells that stand for bytes.
  if (Column(index.column()).kind == TColumnKind::Address) return Qt::ItemIsEnabled;
  return OffsetAt(index) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace aldrabm
