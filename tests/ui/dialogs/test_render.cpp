// SPDX-License-Identifier: GPL-3.0-or-later
// Renders every kind of message dialog and the progress window to PNG files
// under <build>/test-output/dialogs and checks the pictures: their sizes, and
// that the icon, the text and the buttons are drawn where the layout puts them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <memory>

#include "base/uFormat.h"
#include "base/uScriptedMessages.h"
#include "tests/ui/dialogs/dialogs_test_util.h"
#include "ui/dialogs/fProgress.h"
#include "ui/dialogs/uDialogs.h"

namespace aldrabm {
namespace {

QString OutputDir() {
  const QString dir = QStringLiteral(ALDRABM_TEST_OUTPUT_DIR) + QStringLiteral("/dialogs");
  QDir().mkpath(dir);
  return dir;
}

QImage Render(QWidget* widget, const QString& name) {
  widget->show();
  QApplication::processEvents();
  const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_TRUE(image.save(OutputDir() + "/" + name + ".png")) << name.toStdString();
  return image;
}

// A pixel that stands out from the window's background.
bool Ink(const QImage& image, int x, int y, QRgb background) {
  const QRgb p = image.pixel(x, y);
  return std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
             std::abs(qBlue(p) - qBlue(background)) >
         60;
}

// The bounding box of the ink inside `area`; empty when there is none.
QRect InkBox(const QImage& image, const QRect& area, QRgb background) {
  QRect box;
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    for (int x = clipped.left(); x <= clipped.right(); ++x)
      if (Ink(image, x, y, background)) box |= QRect(x, y, 1, 1);
  return box;
}

struct Case {
  const char* file;
  std::string text;
  TMessageKind kind;
  TMessageButtons buttons;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }

class RenderMessageDialog : public ::testing::TestWithParam<Case> {};

TEST_P(RenderMessageDialog, PictureMatchesTheLayout) {
  const Case& c = GetParam();
  const QString savedTitle = ApplicationTitle();
  SetApplicationTitle("Orvik BIOS Manager");
  std::unique_ptr<TMessageForm> form(CreateMessageForm(c.text, c.kind, c.buttons, nullptr));
  SetApplicationTitle(savedTitle);
  const auto expected = test::ExpectedLayout(c.text, c.kind, c.buttons);
  const QImage image = Render(form.get(), QString::fromLatin1(c.file));

  // Size: the client area of the layout.
  EXPECT_EQ(image.size(), expected.client);
  const QRgb background = image.pixel(0, 0);

  // Everything above the button row is icon or text, inside their rectangles.
  const int buttonTop = expected.buttons.front().top();
  const QRect upper(0, 0, image.width(), buttonTop);
  const QRect allInk = InkBox(image, upper, background);
  const QRect allowed = expected.icon.isNull() ? expected.message : (expected.icon | expected.message);
  EXPECT_TRUE(allowed.contains(allInk)) << "ink outside icon and text";

  // The icon is drawn in its 32 x 32 square (and only there, left of the text).
  if (c.kind != mkCustom) {
    const QRect iconInk = InkBox(image, expected.icon, background);
    EXPECT_FALSE(iconInk.isEmpty()) << "icon drawn";
    EXPECT_GE(iconInk.width(), 16);
    EXPECT_GE(iconInk.height(), 16);
    EXPECT_TRUE(InkBox(image, QRect(expected.icon.right() + 1, 0, expected.message.left() - expected.icon.right() - 1,
                                    buttonTop),
                       background)
                    .isEmpty())
        << "the spacing between icon and text is blank";
  } else {
    EXPECT_EQ(form->findChild<QLabel*>("Image"), nullptr);
  }

  // The text fills its rectangle from its top-left corner.
  const QRect textInk = InkBox(image, expected.message, background);
  ASSERT_FALSE(textInk.isEmpty()) << "text drawn";
  EXPECT_LE(textInk.left() - expected.message.left(), 3);
  EXPECT_LE(textInk.top() - expected.message.top(), expected.lineHeight / 2);
  EXPECT_GE(textInk.right(), expected.message.right() - expected.message.width() / 4);
  if (expected.message.height() > 2 * expected.lineHeight) {
    EXPECT_GE(textInk.bottom(), expected.message.bottom() - expected.lineHeight) << "the last line is drawn";
  }

  // Each button is drawn in its rectangle with its caption inside it; nothing
  // of the button row lies outside the buttons.
  const auto buttons = test::ButtonsInOrder(form.get());
  ASSERT_EQ(buttons.size(), expected.buttons.size());
  QRect buttonUnion;
  for (size_t i = 0; i < buttons.size(); ++i) {
    const QRect r = expected.buttons[i];
    EXPECT_EQ(buttons[i]->geometry(), r);
    buttonUnion |= r;
    const QRect inside = r.adjusted(4, 4, -4, -4);
    const QRect caption = InkBox(image, inside, image.pixel(r.center().x(), r.top() + 3));
    EXPECT_FALSE(caption.isEmpty()) << "caption of " << buttons[i]->objectName().toStdString();
    EXPECT_TRUE(r.contains(caption));
    const QRect frame = InkBox(image, r, background);
    EXPECT_FALSE(frame.isEmpty());
  }
  const QRect rowInk = InkBox(image, QRect(0, buttonTop, image.width(), image.height() - buttonTop), background);
  EXPECT_TRUE(buttonUnion.adjusted(-2, -2, 2, 2).contains(rowInk)) << "ink outside the buttons";
}

std::string LongText() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Verify error at 0x040000: the byte read differs. ";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RenderMessageDialog,
    ::testing::Values(Case{"message_warning", "Bad parallel cable synchronisation.", mkWarning, mbsOK},
                      Case{"message_error", "Board not detected.", mkError, mbsCancel},
                      Case{"message_information", "Aldra Pro, device code 0x01D5.", mkInformation, mbsOK},
                      Case{"message_confirmation", "Abort this operation?", mkConfirmation, mbsYesNo},
                      Case{"message_confirmation_yes_cancel", "Flash selected banks?", mkConfirmation, mbsYesCancel},
                      Case{"message_confirmation_three", "The image has changed. Save it?", mkConfirmation,
                           mbsYesNoCancel},
                      Case{"message_custom", "Successfully flashed memory in 3.045 sec", mkCustom, mbsOK},
                      Case{"message_error_long", LongText(), mkError, mbsCancel}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.file); });

TEST(RenderProgress, PictureMatchesTheLayout) {
  TScriptedMessages messages;
  const std::string savedSeparator = ThousandsSeparator();
  SetThousandsSeparator(",");
  auto owner = std::make_unique<QMainWindow>();
  owner->setGeometry(50, 50, 640, 480);
  owner->show();
  IFlashObserver* observer = nullptr;
  ShowProgress("Write Flash Memory", "Writing flash memory...", owner.get(), observer);
  observer->SetMax(1000);
  observer->SetPosition(574);
  TfrmProgress* form = ProgressForm();
  const QImage image = Render(form, "progress");
  EXPECT_EQ(image.size(), QSize(319, 101));
  const QRgb background = image.pixel(0, 0);

  // Status text at (10, 10), percentage at (26, 68), both inside their labels.
  const QRect status = InkBox(image, QRect(0, 0, 319, 29), background);
  ASSERT_FALSE(status.isEmpty());
  EXPECT_TRUE(QRect(10, 10, 297, 13).contains(status));
  EXPECT_LE(status.left(), 12);
  const QRect percent = InkBox(image, QRect(0, 50, 230, 51), background);
  ASSERT_FALSE(percent.isEmpty());
  EXPECT_TRUE(QRect(26, 68, 47, 13).contains(percent));

  // The bar: its chunk covers about 57 % of it from the left.
  const QRect bar(10, 31, 297, 16);
  EXPECT_TRUE(bar.contains(InkBox(image, QRect(0, 29, 319, 20), background)));
  const QRgb chunk = image.pixel(bar.left() + 20, bar.center().y());
  const QRgb rest = image.pixel(bar.right() - 20, bar.center().y());
  EXPECT_NE(chunk, rest) << "filled and empty parts differ";
  int filled = 0;
  for (int x = bar.left() + 2; x < bar.right() - 2; ++x)
    if (image.pixel(x, bar.center().y()) == chunk) ++filled;
  const double share = static_cast<double>(filled) / (bar.width() - 4);
  EXPECT_NEAR(share, 0.574, 0.05);

  // The Abort button at (233, 63), 75 x 25, with its caption inside.
  const QRect button(233, 63, 75, 25);
  EXPECT_TRUE(button.adjusted(-2, -2, 2, 2).contains(InkBox(image, QRect(200, 50, 119, 51), background)));
  EXPECT_FALSE(InkBox(image, button.adjusted(6, 5, -6, -5), image.pixel(button.center().x(), button.top() + 3))
                   .isEmpty());
  HideProgress();
  owner.reset();
  SetThousandsSeparator(savedSeparator);
}

}  // namespace
}  // namespace aldrabm
