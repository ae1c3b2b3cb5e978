// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The table model of the hex view: one byte buffer, or two compared byte by
// byte (an image or backup on the left, the board on the right).
//
// A row holds 16 bytes. Its columns are the flash address of its first byte,
// then per buffer one cell per byte in hex, a narrow gap, and one cell per
// byte as text; two buffers are separated by another gap. One cell per byte
// keeps selecting bytes and marking differences plain item work. Cells past
// the end of a buffer are empty and disabled, so the cursor never lands on
// them.
//
// Scrolling through 2 MB asks for many cells per frame: data() only forms
// the cell's text (the hex and text forms of the 256 byte values are made
// once) and keeps no cache per row. What a comparison needs later, the
// differing bytes and their ranges, is worked out once when the model is made.
#include <QAbstractTableModel>
#include <QBrush>
#include <QFont>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jobs/uDiff.h"

namespace aldrabm {


// Where a search found its pattern: the offset in the buffer(s) and the
// buffer it was found in (0 left or single, 1 right).
struct THexMatch {
  uint32_t offset = 0;
  int side = 0;
};

class THexModel : public QAbstractTableModel {
 public:
  static constexpr int kBytesPerRow = 16;

  enum class TColumnKind { Address, Hex, Text, Gap };
  struct TColumn {
    TColumnKind kind = TColumnKind::Gap;
    int side = 0;  // which buffer (Hex and Text only)
    int byte = 0;  // the byte's place in the row, 0 to 15 (Hex and Text only)
  };

  // One buffer whose first byte stands at flash address baseAddress.
  THexModel(QObject* parent, std::vector<uint8_t> bytes, uint32_t baseAddress);
  // Two buffers compared over the length of the shorter one; titles name them
  // in tool tips.
  THexModel(QObject* parent, std::vector<uint8_t> left, std::vector<uint8_t> right, uint32_t baseAddress,
            QString leftTitle, QString rightTitle);

  int Sides() const { return comparing_ ? 2 : 1; }
  bool Comparing() const { return comparing_; }
  uint32_t BaseAddress() const { return base_; }
  const std::vector<uint8_t>& Bytes(int side) const { return side == 0 ? left_ : right_; }
  // The length of the longer buffer: the rows cover it.
  uint32_t Size() const { return size_; }
  // The bytes compared: the length of the shorter buffer (0 for one buffer).
  uint32_t ComparedSize() const { return compared_; }

  // What a column shows, and the column of a byte's cell.
  TColumn Column(int column) const;
  static int HexColumn(int side, int byte) { return 1 + side * kSideColumns + byte; }
  static int TextColumn(int side, int byte) { return 1 + side * kSideColumns + kBytesPerRow + 1 + byte; }
  // The byte a cell shows, as an offset into the buffers; none for the
  // address and gap columns and past the end of the cell's buffer.
  std::optional<uint32_t> OffsetAt(const QModelIndex& index) const;
  QModelIndex HexIndex(int side, uint32_t offset) const;
  QModelIndex TextIndex(int side, uint32_t offset) const;
  // The byte at offset is compared and differs.
  bool Differs(uint32_t offset) const;

  uint64_t DifferenceCount() const { return differing_; }
  const std::vector<TDiffRange>& Ranges() const { return ranges_; }
  // The range that starts first after the flash address, or last before it.
  const TDiffRange* RangeAfter(uint32_t address) const;
  const TDiffRange* RangeBefore(uint32_t address) const;

  // The first occurrence of pattern at or after offset `from` in either
  // buffer, wrapping once to the start; none for an empty pattern.
  std::optional<THexMatch> Find(const std::vector<uint8_t>& pattern, uint32_t from) const;

  // The bytes of a hex pattern: pairs of hex digits, with or without blanks
  // between the bytes ("55 AA", "55aa"); none when it holds anything else,
  // an odd digit, or no byte at all.
  static std::optional<std::vector<uint8_t>> ParseHex(const std::string& text);
  // The flash address as the address column shows it: at least 6 hex digits.
  static QString AddressText(uint32_t address);

  // The look of a differing byte: this background, and the view's font in
  // bold so the mark does not rest on colour alone.
  static QColor DifferenceColor();
  void SetBaseFont(const QFont& font);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  // Per buffer: 16 hex cells, a gap, 16 text cells, and the gap to the next.
  static constexpr int kSideColumns = 2 * kBytesPerRow + 2;

  void Compare();
  QVariant ToolTip(uint32_t offset) const;

  std::vector<uint8_t> left_;
  std::vector<uint8_t> right_;
  uint32_t base_ = 0;
  bool comparing_ = false;
  uint32_t size_ = 0;
  uint32_t compared_ = 0;
  QString leftTitle_;
  QString rightTitle_;
  uint64_t differing_ = 0;
  std::vector<TDiffRange> ranges_;
  QFont boldFont_;
  QBrush differenceBrush_;
  QBrush uncomparedBrush_;
};

}  // namespace aldrabm
