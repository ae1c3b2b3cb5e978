// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// fHexView: the bytes of a bank or image, 16 to a row with their flash
// addresses, in hex and as text; or two buffers side by side (an image or
// backup on the left, what the board holds on the right) with every
// differing byte marked in both, the count of differing bytes and ranges,
// and a way from one range to the next.
//
// The dialog only shows; it never changes a byte. It owns copies of the
// buffers, so the caller may free or change its own at once.
//
// Keys: the table has the focus on open and moves with the arrows, PageUp,
// PageDown and Ctrl+Home/End; Ctrl+G goes to the address box, Ctrl+F to the
// find box, F3 finds the next occurrence, F8 and Shift+F8 go to the next and
// the previous range of differences, Escape closes. Buttons and boxes have
// mnemonics as well.
#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableView;
class QVBoxLayout;

namespace aldrabm {

class THexModel;
struct TDiffRange;
class THexTitleStrip;

class TfrmHexView : public QDialog {
  Q_OBJECT

 public:
  // One buffer. baseAddress is the flash address of bytes[0].
  TfrmHexView(QWidget* parent, const std::string& caption, std::vector<uint8_t> bytes, uint32_t baseAddress);
  // Two buffers compared over the length of the shorter one (the dialog says
  // so when the lengths differ); the titles name them over their columns.
  TfrmHexView(QWidget* parent, const std::string& caption, std::vector<uint8_t> left, std::vector<uint8_t> right,
              uint32_t baseAddress, const std::string& leftTitle, const std::string& rightTitle);
  ~TfrmHexView() override;

  // Selects the byte at the flash address and scrolls to it; false when no
  // buffer holds it.
  bool GoToAddress(uint32_t address);
  // Selects the next occurrence of the pattern, hex bytes ("55 AA", "55aa")
  // or text (exact bytes, case matters), in either buffer: from the current
  // byte, or the byte after it when a find selected it, wrapping once to the
  // start. False when not found or the pattern is empty or not hex.
  bool FindNext(const std::string& pattern, bool asHex);
  // Selects the next range of differing bytes that starts after the current
  // byte; false when there is none.
  bool NextDifference();
  // Selects the last range of differing bytes that starts before the current
  // byte; false when there is none.
  bool PreviousDifference();
  // Differing bytes in all (0 for one buffer).
  uint64_t DifferenceCount() const;
  // The flash address of the current byte (the first byte of its row on the
  // address column; the base address when there is no current cell).
  uint32_t CurrentAddress() const;
  QTableView* Table() const;
  const THexModel& Model() const { return *model_; }

  // ---- controls
  QLineEdit* edGoTo = nullptr;
  QLineEdit* edFind = nullptr;
  QRadioButton* rbHex = nullptr;
  QRadioButton* rbText = nullptr;
  QPushButton* btnFindNext = nullptr;
  QPushButton* btnPrevious = nullptr;  // two buffers only
  QPushButton* btnNext = nullptr;      // two buffers only
  QPushButton* btnClose = nullptr;
  QLabel* lblDifferences = nullptr;  // two buffers only: "N bytes differ in M ranges"
  QLabel* lblSizes = nullptr;        // two buffers of different lengths only
  QLabel* lblStatus = nullptr;       // what the last go-to, find or step found

  // The texts of the count of differences.
  static QString DifferencesText(uint64_t bytes, size_t ranges);

 private:
  void Build(const std::string& caption);
  QHBoxLayout* BuildSearchRow();
  void BuildComparison(QVBoxLayout* layout);
  void ConnectControls();
  void BuildTable();
  void SizeTable();
  void SetInitialSize();
  void GoToTyped();
  void FindTyped();
  // Selects count bytes from offset in every buffer that holds them, with
  // the current cell on the first of them in the buffer `side`.
  void SelectBytes(uint32_t offset, uint32_t count, int side);
  void SelectRange(const TDiffRange& range);
  std::optional<uint32_t> CurrentOffset() const;
  void ShowStatus(const QString& text);

  THexModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  THexTitleStrip* titles_ = nullptr;
  QString leftTitle_;
  QString rightTitle_;
  // Where the last find selected its match: the next find starts after it.
  std::optional<uint32_t> foundAt_;
};

}  // namespace aldrabm
