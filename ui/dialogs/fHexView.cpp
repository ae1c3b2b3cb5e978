// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/fHexView.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <utility>

#include "ui/dialogs/uAppGuard.h"
#include "ui/dialogs/uHexModel.h"

namespace aldrabm {

namespace {

// Shows one byte buffer, or two side by side, as rows of hex and text, with a go-to box, a search
// and, for two buffers, steps between the ranges that differ. Each constructor makes the model
// first and then runs Build, which needs it to size the columns and to decide whether the
// comparison controls exist. Button, key and Return handlers start from the table's current cell,
// read by CurrentOffset, and end in SelectBytes, which sets that cell and the selection together.
// foundAt_ links one search to the next: FindNext sets it, and going to an address or a difference
// clears it.
constexpr int kRowsShown = 24;  // the rows the dialog shows when it opens, if there are as many

// The table asks for room to show a whole row without scrolling sideways;
// the dialog's first size follows from it.
class THexTable : public QTableView {
 public:
  using QTableView::QTableView;

  // The header's length is the sum of the column widths, so the hint is right only once SizeTable
  // has set them. The scroll bars' room is added whether or not they show.
  QSize sizeHint() const override {
    const int frame = 2 * frameWidth();
    // A table without a model counts as 0 rows. Three rows ask for the room of 8, and 1000 rows
    // for that of 24.
    const int rows = std::clamp(model() ? model()->rowCount() : 0, 8, kRowsShown);
    return QSize(horizontalHeader()->length() + frame + verticalScrollBar()->sizeHint().width(),
                 horizontalHeader()->sizeHint().height() + rows * verticalHeader()->defaultSectionSize() + frame +
                     horizontalScrollBar()->sizeHint().height());
  }
};

// A signal's handler that ignores the signal's arguments (a click's checked
// state, an action's) and runs inside the application's error display.
template <class F>
auto Handler(F handler) {
  // An exception must not unwind through Qt's signal delivery: RunGuarded deals with the handler's
  // own, and noexcept ends the program should one still get out.
  return [handler = std::move(handler)](auto&&...) mutable noexcept { RunGuarded(handler); };
}

// The text cells stand close together, as the characters of one line do: a
// character is drawn centred in its cell without the margins the item
// painting keeps, so a string in the flash reads as one word.
class THexCellDelegate : public QStyledItemDelegate {
 public:
  THexCellDelegate(QObject* parent, const THexModel* model) : QStyledItemDelegate(parent), model_(model) {}

  // The style draws the cell without its text, so background and selection look like those of the
  // other cells; the character is then drawn over it, centred in the full cell. The other kinds of
  // column keep the standard painting.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (model_->Column(index.column()).kind != THexModel::TColumnKind::Text) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    // A copy, because initStyleOption fills it with the text, font and colours for this index and
    // the caller's option is const.
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // Left in place, the text would be drawn twice, once by the style with its margins.
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    const QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    // The view paints other cells with the same painter, so this cell's font and pen must not stay
    // set.
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(
        opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(opt.rect, Qt::AlignCenter, text);
    painter->restore();
  }

 private:
  // Not owned. The delegate reads it at every paint, so the model has to live as long as the table
  // paints.
  const THexModel* model_;
};

QString PlainPattern(const std::string& pattern) { return QString::fromStdString(pattern); }

QString ByteCount(uint64_t n) { return n == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(n); }

}  // namespace

// The titles of the two buffers, each over its own columns; they follow the
// table when it scrolls sideways.
class THexTitleStrip : public QWidget {
 public:
  // The table must already have its header and scroll bar, as their signals are connected here.
  // The labels get no text yet; the first Relayout fills them.
  THexTitleStrip(QWidget* parent, QTableView* table, const QString& left, const QString& right)
      : QWidget(parent), table_(table) {
    const std::array<QString, 2> titles{left, right};
    for (int side = 0; side < 2; ++side) {
      auto* label = new QLabel(this);
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(Qt::AlignCenter);
      QFont bold = label->font();
      bold.setBold(true);
      label->setFont(bold);
      label->setToolTip(titles[side]);
      label->setObjectName(side == 0 ? QStringLiteral("lblLeftTitle") : QStringLiteral("lblRightTitle"));
      labels_[side] = label;
      titles_[side] = titles[side];
    }
    // Both labels have the same bold font, so the height of one serves for the strip.
    setFixedHeight(labels_[0]->sizeHint().height());
    QHeaderView* header = table->horizontalHeader();
    // The titles depend on column widths, on the header's geometry and on the sideways scroll
    // position, so a change in any of the three lays them out again.
    connect(header, &QHeaderView::sectionResized, this, [this] { Relayout(); });
    connect(header, &QHeaderView::geometriesChanged, this, [this] { Relayout(); });
    connect(table->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { Relayout(); });
  }

  QLabel* Label(int side) const { return labels_[side]; }

  // Places each title from its side's first hex column to its last text column. mapTo needs the
  // strip's parent to be an ancestor of the table's viewport, which holds because both are
  // children of the dialog.
  void Relayout() {
    QHeaderView* header = table_->horizontalHeader();
    // The strip stands straight above the table: the same x in the dialog.
    const int origin = table_->viewport()->mapTo(parentWidget(), QPoint(0, 0)).x() - x();
    // With the viewport at x 11 in the dialog and the strip at x 9, origin is 2. A first column at
    // 80 and a last one at 500, 10 wide, then give a label at 82 that is 430 wide. Scrolling moves
    // the section positions, and the label with them.
    for (int side = 0; side < 2; ++side) {
      const int first = THexModel::HexColumn(side, 0);
      const int last = THexModel::TextColumn(side, THexModel::kBytesPerRow - 1);
      const int left = origin + header->sectionViewportPosition(first);
      const int width =
          header->sectionViewportPosition(last) + header->sectionSize(last) - header->sectionViewportPosition(first);
      QLabel* label = labels_[side];
      label->setGeometry(left, 0, width, height());
      // A title longer than its columns keeps both ends; the tool tip has it whole.
      label->setText(label->fontMetrics().elidedText(titles_[side], Qt::ElideMiddle, width));
    }
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    Relayout();
  }
  // Relayout subtracts the strip's own x, so a move without a change of size also shifts the
  // titles.
  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    Relayout();
  }

 private:
  QTableView* table_;
  std::array<QLabel*, 2> labels_{};
  // The whole titles. The labels hold shortened text, which could not be lengthened again when the
  // columns get wider.
  std::array<QString, 2> titles_;
};

// The view of a single buffer. baseAddress is the address of the first byte; inside the dialog
// positions are offsets, and the base is added only for display and for the difference ranges.
TfrmHexView::TfrmHexView(QWidget* parent, const std::string& caption, std::vector<uint8_t> bytes, uint32_t baseAddress)
    : QDialog(parent) {
  model_ = new THexModel(this, std::move(bytes), baseAddress);
  Build(caption);
}

// The comparing view. The titles are converted in the initialiser list because the model is given
// them too, before Build uses them for the strip and the messages.
TfrmHexView::TfrmHexView(QWidget* parent, const std::string& caption, std::vector<uint8_t> left,
                         std::vector<uint8_t> right, uint32_t baseAddress, const std::string& leftTitle,
                         const std::string& rightTitle)
    : QDialog(parent), leftTitle_(QString::fromStdString(leftTitle)), rightTitle_(QString::fromStdString(rightTitle)) {
  model_ = new THexModel(this, std::move(left), std::move(right), baseAddress, leftTitle_, rightTitle_);
  Build(caption);
}

TfrmHexView::~TfrmHexView() = default;

QTableView* TfrmHexView::Table() const { return table_; }

uint64_t TfrmHexView::DifferenceCount() const { return model_->DifferenceCount(); }

// One differing byte gives "1 byte differs in 1 range", five in two ranges "5 bytes differ in 2
// ranges". The call with two arguments fills %1 and %2, and each later one the lowest marker still
// left.
QString TfrmHexView::DifferencesText(uint64_t bytes, size_t ranges) {
  if (bytes == 0) return QStringLiteral("The two agree: no byte differs");
  return QStringLiteral("%1 %2 in %3 %4")
      .arg(ByteCount(bytes), bytes == 1 ? QStringLiteral("differs") : QStringLiteral("differ"))
      .arg(ranges)
      .arg(ranges == 1 ? QStringLiteral("range") : QStringLiteral("ranges"));
}

// The order matters: the table comes first because the title strip connects to it, the controls
// are connected once they all exist, and the size is taken last, when columns and layout can give
// a true hint.
void TfrmHexView::Build(const std::string& caption) {
  setWindowTitle(QString::fromStdString(caption));
  setObjectName(QStringLiteral("frmHexView"));
  setSizeGripEnabled(true);
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);

  BuildTable();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(BuildSearchRow());
  if (model_->Comparing()) BuildComparison(layout);
  // Added after the comparison part so that the titles stand right above it. The stretch of 1
  // gives it the spare height.
  layout->addWidget(table_, 1);

  lblStatus = new QLabel(this);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->setTextFormat(Qt::PlainText);
  lblStatus->setWordWrap(true);
  btnClose = new QPushButton(QStringLiteral("&Close"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  btnClose->setToolTip(QStringLiteral("Close the view (Escape)"));
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(lblStatus, 1);
  bottom->addWidget(btnClose);
  layout->addLayout(bottom);

  ConnectControls();
  // An empty view has no byte to select; it opens without this selection, and the jumps and
  // searches allow for having no current cell.
  if (model_->Size() > 0) SelectBytes(0, 1, 0);
  table_->setFocus(Qt::OtherFocusReason);
  SetInitialSize();
}

// The widgets belong to the dialog from the start, but the returned layout has no parent until the
// caller adds it to its own.
QHBoxLayout* TfrmHexView::BuildSearchRow() {
  auto* lblGoTo = new QLabel(QStringLiteral("&Go to:"), this);
  edGoTo = new QLineEdit(this);
  edGoTo->setObjectName(QStringLiteral("edGoTo"));
  edGoTo->setPlaceholderText(QStringLiteral("hex address"));
  edGoTo->setToolTip(QStringLiteral("A flash address in hex, such as 1F0000; Return goes there (Ctrl+G)"));
  // Enough for 0x and eight digits, with two characters to spare for blanks, which GoToTyped
  // trims.
  edGoTo->setMaxLength(12);
  edGoTo->setMinimumWidth(edGoTo->fontMetrics().horizontalAdvance(QStringLiteral("0x00000000")) + 16);
  lblGoTo->setBuddy(edGoTo);

  auto* lblFind = new QLabel(QStringLiteral("&Find:"), this);
  edFind = new QLineEdit(this);
  edFind->setObjectName(QStringLiteral("edFind"));
  edFind->setToolTip(
      QStringLiteral("Bytes in hex (55 AA or 55aa) or text, as chosen beside; "
                     "Return or F3 finds the next (Ctrl+F)"));
  edFind->setMinimumWidth(edFind->fontMetrics().horizontalAdvance(QStringLiteral("55 AA 55 AA 55 AA")) + 16);
  lblFind->setBuddy(edFind);
  rbHex = new QRadioButton(QStringLiteral("&Hex"), this);
  rbHex->setObjectName(QStringLiteral("rbHex"));
  rbHex->setToolTip(QStringLiteral("Find bytes given in hex"));
  // The two radio buttons share a parent, so Qt keeps just one of them checked, and FindTyped
  // needs to ask only rbHex.
  rbHex->setChecked(true);
  rbText = new QRadioButton(QStringLiteral("&Text"), this);
  rbText->setObjectName(QStringLiteral("rbText"));
  rbText->setToolTip(QStringLiteral("Find text, exactly as typed (case matters)"));
  btnFindNext = new QPushButton(QStringLiteral("Find &next"), this);
  btnFindNext->setObjectName(QStringLiteral("btnFindNext"));
  btnFindNext->setToolTip(QStringLiteral("Find the next occurrence, wrapping once at the end (F3)"));

  auto* top = new QHBoxLayout;
  top->addWidget(lblGoTo);
  top->addWidget(edGoTo);
  top->addSpacing(12);
  top->addWidget(lblFind);
  top->addWidget(edFind, 1);
  top->addWidget(rbHex);
  top->addWidget(rbText);
  top->addWidget(btnFindNext);
  return top;
}

// Runs only for two buffers and after BuildTable, since the title strip takes table_. It adds its
// rows in the order they appear, the titles last so that the table follows them directly.
void TfrmHexView::BuildComparison(QVBoxLayout* layout) {
  btnPrevious = new QPushButton(QStringLiteral("&Previous difference"), this);
  btnPrevious->setObjectName(QStringLiteral("btnPrevious"));
  btnPrevious->setToolTip(QStringLiteral("Go to the range of differing bytes before this one (Shift+F8)"));
  btnNext = new QPushButton(QStringLiteral("Next &difference"), this);
  btnNext->setObjectName(QStringLiteral("btnNext"));
  btnNext->setToolTip(QStringLiteral("Go to the next range of differing bytes (F8)"));
  lblDifferences = new QLabel(DifferencesText(model_->DifferenceCount(), model_->Ranges().size()), this);
  lblDifferences->setObjectName(QStringLiteral("lblDifferences"));
  lblDifferences->setTextFormat(Qt::PlainText);
  auto* diffs = new QHBoxLayout;
  diffs->addWidget(btnPrevious);
  diffs->addWidget(btnNext);
  diffs->addSpacing(12);
  diffs->addWidget(lblDifferences, 1);
  layout->addLayout(diffs);

  const size_t leftSize = model_->Bytes(0).size(), rightSize = model_->Bytes(1).size();
  if (leftSize != rightSize) {
    // All five texts go in through one call, which replaces the markers in a single pass. With
    // chained calls, a title that itself contains something like %2 would be filled in as a
    // marker.
    lblSizes = new QLabel(
        QStringLiteral("The sizes differ: %1 holds %2, %3 holds %4; only the first %5 are compared.")
            .arg(leftTitle_, ByteCount(leftSize), rightTitle_, ByteCount(rightSize), ByteCount(model_->ComparedSize())),
        this);
    lblSizes->setObjectName(QStringLiteral("lblSizes"));
    lblSizes->setTextFormat(Qt::PlainText);
    lblSizes->setWordWrap(true);
    layout->addWidget(lblSizes);
  }
  titles_ = new THexTitleStrip(this, table_, leftTitle_, rightTitle_);
  layout->addWidget(titles_);
}

// Needs every control to exist already. The comparison buttons are null in the view of one buffer,
// so they are skipped in the loop and connected only when comparing.
void TfrmHexView::ConnectControls() {
  // Return in a box answers that box; it must not press a button as well.
  for (QPushButton* b : {btnFindNext, btnPrevious, btnNext, btnClose}) {
    if (!b) continue;
    // A push button in a QDialog is auto-default unless told otherwise, so both settings have to
    // be cleared.
    b->setAutoDefault(false);
    b->setDefault(false);
  }

  connect(edGoTo, &QLineEdit::returnPressed, this, Handler([this] { GoToTyped(); }));
  connect(edFind, &QLineEdit::returnPressed, this, Handler([this] { FindTyped(); }));
  connect(btnFindNext, &QPushButton::clicked, this, Handler([this] { FindTyped(); }));
  connect(btnClose, &QPushButton::clicked, this, Handler([this] { reject(); }));

  // The action must be added to the dialog for its keys to work; the window context lets them work
  // whichever control has the focus. The handler is moved into the guarded wrapper, so it needs no
  // error handling of its own.
  auto addShortcut = [this](const QKeySequence& keys, auto handler) {
    auto* action = new QAction(this);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, Handler(std::move(handler)));
    addAction(action);
  };
  // The old text is selected so that typing replaces it.
  addShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), [this] {
    edGoTo->setFocus(Qt::ShortcutFocusReason);
    edGoTo->selectAll();
  });
  addShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
    edFind->setFocus(Qt::ShortcutFocusReason);
    edFind->selectAll();
  });
  addShortcut(QKeySequence(Qt::Key_F3), [this] { FindTyped(); });
  if (model_->Comparing()) {
    connect(btnNext, &QPushButton::clicked, this, Handler([this] { NextDifference(); }));
    connect(btnPrevious, &QPushButton::clicked, this, Handler([this] { PreviousDifference(); }));
    addShortcut(QKeySequence(Qt::Key_F8), [this] { NextDifference(); });
    addShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F8), [this] { PreviousDifference(); });
  }

  // Each call puts the second widget right after the first, so the chain is built from front to
  // back. The table can be its start because BuildTable turns off Tab navigation between cells.
  QWidget::setTabOrder(table_, edGoTo);
  QWidget::setTabOrder(edGoTo, edFind);
  QWidget::setTabOrder(edFind, rbHex);
  QWidget::setTabOrder(rbHex, rbText);
  QWidget::setTabOrder(rbText, btnFindNext);
  // The last control before Close: Find next for one buffer, Next difference for two.
  QWidget* last = btnFindNext;
  if (model_->Comparing()) {
    QWidget::setTabOrder(btnFindNext, btnPrevious);
    QWidget::setTabOrder(btnPrevious, btnNext);
    last = btnNext;
  }
  QWidget::setTabOrder(last, btnClose);
}

// The font is set before the model takes it as its base font and before SizeTable measures with
// it. The model is set before SizeTable too, because the header has no sections to resize without
// it.
void TfrmHexView::BuildTable() {
  table_ = new THexTable(this);
  table_->setObjectName(QStringLiteral("tblBytes"));
  table_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  model_->SetBaseFont(table_->font());
  table_->setModel(model_);
  // The view does not take ownership of a delegate; having the table as parent is what deletes it.
  table_->setItemDelegate(new THexCellDelegate(table_, model_));
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideNone);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectItems);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the table for the next control instead of walking through the cells.
  table_->setTabKeyNavigation(false);
  table_->setCornerButtonEnabled(false);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setHighlightSections(false);
  table_->horizontalHeader()->setSectionsClickable(false);
  SizeTable();
}

// Sets fixed widths from the widest text each kind of column can hold, not from the bytes present.
// Digits and characters are measured both plain and bold, so a cell fits in either.
void TfrmHexView::SizeTable() {
  const QFontMetrics fm(table_->font());
  QFont boldFont = table_->font();
  boldFont.setBold(true);
  const QFontMetrics bold(boldFont);
  // Room the item painting keeps on each side of a cell's text.
  const int margin = 2 * (table_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table_) + 1) + 2;
  int hex = 0, text = 0;
  // Each value is measured as two capital digits, 10 as 0A. Only 0x20 to 0x7E are measured as
  // characters.
  for (int v = 0; v < 256; ++v) {
    const QString digits = QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
    hex = std::max({hex, fm.horizontalAdvance(digits), bold.horizontalAdvance(digits)});
    if (v >= 0x20 && v <= 0x7E)
      text = std::max({text, fm.horizontalAdvance(QChar(v)), bold.horizontalAdvance(QChar(v))});
  }
  // The last address has the most digits. Base 1F0000 with 10000 bytes (hex) gives 1FFFFF; for an
  // empty buffer the size counts as 1, as base + 0 - 1 would fall below the base or wrap round.
  QString widestAddress = THexModel::AddressText(model_->BaseAddress() + std::max<uint32_t>(model_->Size(), 1) - 1);
  // Keeps the length and replaces every character, so the width depends on the number of digits
  // and not on which they are.
  widestAddress.fill(QLatin1Char('D'));
  const int address = fm.horizontalAdvance(widestAddress) + margin + fm.horizontalAdvance(QLatin1Char(' '));

  QHeaderView* header = table_->horizontalHeader();
  // The header's own minimum must not stand in the way of the narrow text and gap columns.
  header->setMinimumSectionSize(1);
  header->setSectionResizeMode(QHeaderView::Fixed);
  for (int column = 0; column < model_->columnCount(); ++column) {
    int width = 0;
    switch (model_->Column(column).kind) {
      case THexModel::TColumnKind::Address:
        width = address;
        break;
      case THexModel::TColumnKind::Hex:
        width = hex + margin;
        break;
      case THexModel::TColumnKind::Text:
        width = text + 2;
        break;
      // HexColumn(1, 0) - 1 is the column just before the right buffer's first hex column. It gets
      // the width of three blanks, any other gap that of one.
      case THexModel::TColumnKind::Gap:
        // The gap between the two buffers is wider than the one inside each.
        width = fm.horizontalAdvance(QLatin1Char(' ')) * (column == THexModel::HexColumn(1, 0) - 1 ? 3 : 1);
        break;
    }
    // Only a column with a heading is widened to fit it. The size hint of an empty heading
    // includes margins that would spread the text cells apart.
    if (!model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().isEmpty())
      width = std::max(width, header->sectionSizeHint(column));
    header->resizeSection(column, width);
  }

  QHeaderView* rows = table_->verticalHeader();
  rows->setMinimumSectionSize(1);
  rows->setSectionResizeMode(QHeaderView::Fixed);
  // A font 14 pixels high gives rows of 18. The minimum height below and the table's size hint
  // both multiply this value, so it has to be set before they are read.
  rows->setDefaultSectionSize(fm.height() + 4);
  // However small the dialog is made, a few rows stay in sight.
  table_->setMinimumHeight(header->sizeHint().height() + 4 * rows->defaultSectionSize() + 2 * table_->frameWidth() +
                           table_->horizontalScrollBar()->sizeHint().height());
}

// Takes the layout's hint but at most nine tenths of the free screen: on 1000 x 800 a hint of 1300
// x 600 becomes 900 x 600. The screen is the parent's, or the primary one without a parent.
void TfrmHexView::SetInitialSize() {
  QSize size = sizeHint();
  if (QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen()) {
    const QRect room = screen->availableGeometry();
    size = size.boundedTo(QSize(room.width() * 9 / 10, room.height() * 9 / 10));
  }
  // The minimum size wins over the screen limit, so that no control is squeezed on a small screen.
  resize(size.expandedTo(minimumSizeHint()));
}

void TfrmHexView::ShowStatus(const QString& text) { lblStatus->setText(text); }

// The offset of the byte under the current cell. A cell that stands for no byte, such as one in
// the address column, counts as the start of its row. There is no value without a current cell or
// when the row start lies past the data.
std::optional<uint32_t> TfrmHexView::CurrentOffset() const {
  const QModelIndex current = table_->currentIndex();
  if (!current.isValid()) return std::nullopt;
  if (std::optional<uint32_t> offset = model_->OffsetAt(current)) return offset;
  // Multiplied in 64 bits, as the product could overflow an int with a large row number.
  const uint64_t rowStart = static_cast<uint64_t>(current.row()) * THexModel::kBytesPerRow;
  if (rowStart < model_->Size()) return static_cast<uint32_t>(rowStart);
  return std::nullopt;
}

// Falls back to the base address when there is no current byte, so messages always have an address
// to name.
uint32_t TfrmHexView::CurrentAddress() const { return model_->BaseAddress() + CurrentOffset().value_or(0); }

// Marks count bytes from offset in the hex and text columns of every side that has them, and makes
// the byte on the given side current. With a count of 0 the old selection is still cleared and the
// current cell still moves.
void TfrmHexView::SelectBytes(uint32_t offset, uint32_t count, int side) {
  QItemSelection selection;
  // A run of bytes becomes at most three rectangles. With n bytes to a row, bytes n-2 to 2n+1 give
  // the last two cells of row 0, the whole of row 1 and the first two of row 2.
  auto span = [&](int side, uint32_t first, uint32_t last, auto column) {
    constexpr uint32_t n = THexModel::kBytesPerRow;
    const int r0 = static_cast<int>(first / n), r1 = static_cast<int>(last / n);
    const int c0 = static_cast<int>(first % n), c1 = static_cast<int>(last % n);
    auto cells = [&](int rowA, int colA, int rowB, int colB) {
      selection.select(model_->index(rowA, column(side, colA)), model_->index(rowB, column(side, colB)));
    };
    if (r0 == r1) {
      cells(r0, c0, r0, c1);
      return;
    }
    cells(r0, c0, r0, n - 1);
    // Two neighbouring rows have none between them; without the test the rectangle would run from
    // r0 + 1 back to r0.
    if (r1 - r0 > 1) cells(r0 + 1, 0, r1 - 1, n - 1);
    cells(r1, 0, r1, c1);
  };
  for (int s = 0; s < model_->Sides(); ++s) {
    const size_t size = model_->Bytes(s).size();
    // The shorter buffer may end before offset; it then gets no selection while the other one
    // does.
    if (offset >= size || count == 0) continue;
    // The sum is taken in 64 bits so that it cannot wrap, then cut to this side's size. Offset FE
    // with 8 bytes in a buffer of 100 (hex) ends at FF.
    const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{offset} + count, size) - 1);
    span(s, offset, last, THexModel::HexColumn);
    span(s, offset, last, THexModel::TextColumn);
  }
  QModelIndex current = model_->HexIndex(side, offset);
  // The asked side has no cell at an offset past its end, so the same offset on the other side is
  // used.
  if (!current.isValid()) current = model_->HexIndex(side == 0 ? 1 : 0, offset);
  QItemSelectionModel* selections = table_->selectionModel();
  // NoUpdate moves the current cell without touching the selection, which the next call then
  // replaces in one step.
  selections->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
  selections->select(selection, QItemSelectionModel::ClearAndSelect);
  table_->scrollTo(current, QAbstractItemView::PositionAtCenter);
}

// Takes a flash address, not an offset. On a refusal the selection and the current cell stay as
// they were, and the status line tells why.
bool TfrmHexView::GoToAddress(uint32_t address) {
  const uint32_t base = model_->BaseAddress();
  // The address is compared with the base first, because the unsigned difference would wrap below
  // it. With base 100000 and size 40000 (hex), 13FFFF passes and 140000 does not.
  if (address < base || address - base >= model_->Size()) {
    ShowStatus(model_->Size() == 0 ? QStringLiteral("There is no byte to go to.")
                                   : QStringLiteral("%1 is outside %2-%3.")
                                         .arg(THexModel::AddressText(address), THexModel::AddressText(base),
                                              THexModel::AddressText(base + model_->Size() - 1)));
    return false;
  }
  const uint32_t offset = address - base;
  // Past the end of the left buffer only the right one can hold the byte.
  SelectBytes(offset, 1, offset < model_->Bytes(0).size() ? 0 : 1);
  // Forgetting the last match lets a search from here find a match that starts at this very byte.
  foundAt_.reset();
  ShowStatus(QString());
  return true;
}

void TfrmHexView::GoToTyped() {
  QString text = edGoTo->text().trimmed();
  if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) text = text.mid(2);
  bool ok = false;
  // Fails for text that is not hex and also for a value over 32 bits, such as 100000000.
  const uint32_t address = text.toUInt(&ok, 16);
  if (!ok || text.isEmpty()) {
    ShowStatus(QStringLiteral("Not a hex address: %1").arg(edGoTo->text()));
    return;
  }
  // The focus moves to the table only after a successful jump; otherwise it stays in the box so
  // that the address can be corrected.
  if (GoToAddress(address)) table_->setFocus(Qt::OtherFocusReason);
}

// Searches from the current byte and selects the match. Hex patterns go through ParseHex, while
// text is taken byte for byte. A pattern that is empty, unreadable or not found leaves the
// selection alone and returns false.
bool TfrmHexView::FindNext(const std::string& pattern, bool asHex) {
  std::vector<uint8_t> bytes;
  if (asHex) {
    std::optional<std::vector<uint8_t>> parsed = THexModel::ParseHex(pattern);
    if (!parsed) {
      // A pattern of blanks is told as nothing to find, not as wrong hex.
      ShowStatus(pattern.find_first_not_of(" \t") == std::string::npos
                     ? QStringLiteral("Nothing to find.")
                     : QStringLiteral("Not hex bytes: %1").arg(PlainPattern(pattern)));
      return false;
    }
    bytes = std::move(*parsed);
  } else {
    if (pattern.empty()) {
      ShowStatus(QStringLiteral("Nothing to find."));
      return false;
    }
    bytes.assign(pattern.begin(), pattern.end());
  }
  const std::optional<uint32_t> current = CurrentOffset();
  uint32_t from = current.value_or(0);
  // Steps past the last match only while the cursor still stands on it. After a match at 10 the
  // search starts at 11, so overlapping matches are found too; once the cursor has moved, its own
  // byte counts again.
  if (current && foundAt_ && *current == *foundAt_) ++from;
  const std::optional<THexMatch> match = model_->Find(bytes, from);
  if (!match) {
    ShowStatus(QStringLiteral("Not found: %1").arg(PlainPattern(pattern)));
    return false;
  }
  SelectBytes(match->offset, static_cast<uint32_t>(bytes.size()), match->side);
  // SelectBytes has just made this byte current, so the next search recognises it and goes on from
  // there.
  foundAt_ = match->offset;
  QString where = QStringLiteral("Found at %1").arg(THexModel::AddressText(model_->BaseAddress() + match->offset));
  if (model_->Comparing()) where += QStringLiteral(" in %1").arg(match->side == 0 ? leftTitle_ : rightTitle_);
  // A match before the starting point can only come from the wrapped part. A sole match at 10,
  // searched again from 11, is reported this way.
  if (match->offset < from) where += QStringLiteral(", after going round from the start");
  ShowStatus(where + QLatin1Char('.'));
  return true;
}

// The range must be an element of the model's own list, not a copy, because its number in the
// message comes from its position in that list.
void TfrmHexView::SelectRange(const TDiffRange& range) {
  const std::vector<TDiffRange>& ranges = model_->Ranges();
  // Ranges hold addresses with the last one included: base 100000 and range 100010 to 100013 (hex)
  // give offset 10 and a count of 4.
  SelectBytes(range.first - model_->BaseAddress(), range.last - range.first + 1, 0);
  foundAt_.reset();
  ShowStatus(QStringLiteral("Range %1 of %2: %3-%4, %5 %6.")
                 .arg(&range - ranges.data() + 1)
                 .arg(ranges.size())
                 .arg(THexModel::AddressText(range.first), THexModel::AddressText(range.last),
                      ByteCount(range.differing),
                      range.differing == 1 ? QStringLiteral("differs") : QStringLiteral("differ")));
}

void TfrmHexView::FindTyped() { FindNext(edFind->text().toStdString(), rbHex->isChecked()); }

// Without a current byte it starts at the first range. It does not go round at the end: the status
// line says there is no more, and the selection stays.
bool TfrmHexView::NextDifference() {
  const std::vector<TDiffRange>& ranges = model_->Ranges();
  const std::optional<uint32_t> current = CurrentOffset();
  const TDiffRange* range = nullptr;
  if (!current)
    range = ranges.empty() ? nullptr : &ranges.front();
  else
    range = model_->RangeAfter(model_->BaseAddress() + *current);
  if (!range) {
    ShowStatus(ranges.empty()
                   ? QStringLiteral("No byte differs.")
                   : QStringLiteral("No difference after %1.").arg(THexModel::AddressText(CurrentAddress())));
    return false;
  }
  SelectRange(*range);
  return true;
}

// Without a current byte nothing counts as before it, so this reports no difference, unlike
// NextDifference, which takes the first range.
bool TfrmHexView::PreviousDifference() {
  const std::vector<TDiffRange>& ranges = model_->Ranges();
  const std::optional<uint32_t> current = CurrentOffset();
  const TDiffRange* range = current ? model_->RangeBefore(model_->BaseAddress() + *current) : nullptr;
  if (!range) {
    ShowStatus(ranges.empty()
                   ? QStringLiteral("No byte differs.")
                   : QStringLiteral("No difference before %1.").arg(THexModel::AddressText(CurrentAddress())));
    return false;
  }
  SelectRange(*range);
  return true;
}

}  // namespace aldrabm
