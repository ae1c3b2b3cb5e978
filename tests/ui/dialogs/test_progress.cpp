// SPDX-License-Identifier: GPL-3.0-or-later
// The progress window. The abort question is answered through the
// scripted message seam; the unit's clock is the test's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "base/uAbort.h"
#include "base/uFormat.h"
#include "base/uScriptedMessages.h"
#include "ui/dialogs/fProgress.h"
#include "ui/dialogs/uDialogs.h"

namespace aldrabm {
namespace {

// The time, in nanoseconds, that the progress unit sees in these tests. Both fixtures install
// FakeClock, so time stands still until a test adds to g_now; pumps, erase seconds and elapsed
// times can then be checked exactly, without sleeping.
int64_t g_now = 0;
int64_t FakeClock() { return g_now; }
// Nanoseconds in a millisecond: 15 * kMs is 15,000,000.
constexpr int64_t kMs = 1'000'000;

// Counts the posted events it receives: shows whether events were let through.
class EventCounter : public QObject {
 public:
  int received = 0;
  // User events are counted and consumed here; other types still go to QObject, which needs them
  // for its own work.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) {
      ++received;
      return true;
    }
    return QObject::event(e);
  }
  // Posting only queues the event, and Qt then owns it. The count therefore rises when somebody
  // processes events, not at this call.
  void Post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }
};

// Gives each test a visible owner window and puts back the global clock, separator and title
// afterwards, since these outlive a single test.
class Progress : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before a window is shown, so the time of the first pump is already taken from
    // g_now.
    previousClock_ = SetProgressClock(&FakeClock);
    g_now = 1'000'000 * kMs;
    savedSeparator_ = ThousandsSeparator();
    SetThousandsSeparator(",");
    savedTitle_ = ApplicationTitle();
    // Kept different from the owner's window title below, so a test can tell which of the two was
    // restored.
    SetApplicationTitle("Orvik BIOS Manager");
    owner_ = new QMainWindow;
    owner_->setWindowTitle("Aldra BIOS Manager");
    owner_->setGeometry(50, 50, 640, 480);
    owner_->show();
  }
  void TearDown() override {
    // Ends an operation the test left running while its owner still exists. After a test that has
    // already hidden the window this is a second call, which must do no harm.
    HideProgress();
    delete owner_;  // frees the progress window with it
    EXPECT_EQ(ProgressForm(), nullptr);
    SetApplicationTitle(savedTitle_);
    SetProgressClock(previousClock_);
    SetThousandsSeparator(savedSeparator_);
  }
  // Starts an operation and returns the observer that the flashing code would be given. The window
  // stays reachable through ProgressForm().
  IFlashObserver* Show(const std::string& caption = "Write Flash Memory",
                       const std::string& status = "Writing flash memory...") {
    IFlashObserver* observer = nullptr;
    ShowProgress(caption, status, owner_, observer);
    return observer;
  }
  // Needs an earlier Show() in the same test, because the form pointer is used unchecked.
  QString Percent() const { return ProgressForm()->lblPercent->text(); }

  // Answers are scripted before the click or pump that raises the question, as the question is
  // asked inside that call.
  TScriptedMessages messages_;
  QMainWindow* owner_ = nullptr;
  QString savedTitle_;
  std::string savedSeparator_;
  TProgressClock previousClock_ = nullptr;
};

TEST_F(Progress, ShowProgressShowsTheWindowForANewOperation) {
  IFlashObserver* observer = Show();
  TfrmProgress* form = ProgressForm();
  ASSERT_NE(form, nullptr);
  // The cast converts to the base part of the form, whose address may differ from the form's own;
  // both sides must name the same object.
  EXPECT_EQ(observer, static_cast<IFlashObserver*>(form));
  EXPECT_TRUE(form->isVisible());
  // Input to the owner is blocked by disabling it, not by modality.
  EXPECT_FALSE(form->isModal());
  EXPECT_EQ(form->windowTitle(), "Write Flash Memory");
  EXPECT_EQ(form->lblStatus->text(), "Writing flash memory...");
  EXPECT_EQ(form->lblPercent->text(), "");
  EXPECT_EQ(form->pbFlash->value(), 0);
  EXPECT_EQ(form->Maximum(), 100);
  EXPECT_EQ(ProgressOwner(), owner_);
  EXPECT_EQ(SavedTitle(), "Orvik BIOS Manager");
  EXPECT_EQ(ApplicationTitle(), "Orvik BIOS Manager") << "showing alone does not change the title";
}

TEST_F(Progress, ControlsAndGeometry) {
  Show();
  TfrmProgress* form = ProgressForm();
  EXPECT_EQ(form->size(), QSize(319, 101));
  EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "fixed size";
  EXPECT_EQ(form->lblStatus->geometry(), QRect(10, 10, 297, 13));
  EXPECT_EQ(form->pbFlash->geometry(), QRect(10, 31, 297, 16));
  EXPECT_EQ(form->lblPercent->geometry(), QRect(26, 68, 47, 13));
  EXPECT_EQ(form->btnAbort->geometry(), QRect(233, 63, 75, 25));
  EXPECT_EQ(form->btnAbort->text(), "Abort");
  EXPECT_EQ(form->pbFlash->orientation(), Qt::Horizontal);
  EXPECT_FALSE(form->lblStatus->wordWrap());
  EXPECT_EQ(form->font().pointSize(), 8);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowSystemMenuHint);
  // Centred over its owner window.
  EXPECT_LE(std::abs(form->frameGeometry().center().x() - owner_->frameGeometry().center().x()), 2);
  // Two pixels of slack absorb the rounding of the centres and of the window's placement.
  EXPECT_LE(std::abs(form->frameGeometry().center().y() - owner_->frameGeometry().center().y()), 2);
}

TEST_F(Progress, PercentagesOfThePositionWithTheCapAt99) {
  IFlashObserver* observer = Show();
  observer->SetMax(100);
  observer->SetPosition(0);
  EXPECT_EQ(Percent(), "0%");
  EXPECT_EQ(ApplicationTitle(), "ALDRABM: 0%");
  observer->SetMax(1000);
  // 995 of 1000 is 99.5 %. Rounding up would announce 100 % with work still to do.
  observer->SetPosition(995);
  EXPECT_EQ(Percent(), "99%") << "99.5 capped to 99";
  EXPECT_EQ(ApplicationTitle(), "ALDRABM: 99%");
  // 57.4 % shows as 57.
  observer->SetPosition(574);
  EXPECT_EQ(Percent(), "57%");
  observer->SetPosition(999);
  EXPECT_EQ(Percent(), "99%");
  // Of the positions tried here, only the full maximum reaches 100.
  observer->SetPosition(1000);
  EXPECT_EQ(Percent(), "100%");
  EXPECT_EQ(ApplicationTitle(), "ALDRABM: 100%");
}

TEST_F(Progress, TheTaskBarEntryShowsThePercentageWhileTheOperationRuns) {
  IFlashObserver* observer = Show();
  observer->SetMax(1000);
  observer->SetPosition(574);
  EXPECT_EQ(ApplicationTitle(), "ALDRABM: 57%");
  EXPECT_EQ(owner_->windowTitle(), "ALDRABM: 57%") << "the window with the task-bar entry";
  HideProgress();
  EXPECT_EQ(ApplicationTitle(), "Orvik BIOS Manager");
  EXPECT_EQ(owner_->windowTitle(), "Aldra BIOS Manager");
}

TEST_F(Progress, SetMaxAloneChangesNeitherLabelNorTitle) {
  IFlashObserver* observer = Show();
  observer->SetMax(1000);
  observer->SetPosition(500);
  ASSERT_EQ(Percent(), "50%");
  // 500 of 2000 would be 25 %, but the label and title keep the old figure until the next position
  // call.
  observer->SetMax(2000);
  EXPECT_EQ(Percent(), "50%");
  EXPECT_EQ(ApplicationTitle(), "ALDRABM: 50%");
  // A step of zero moves nothing yet recomputes the percentage against the new maximum.
  observer->StepBy(0);
  EXPECT_EQ(Percent(), "25%");
}

TEST_F(Progress, SetMaxAloneOnAFreshWindowLeavesTheLabelEmpty) {
  IFlashObserver* observer = Show();
  observer->SetMax(4096);
  EXPECT_EQ(Percent(), "");
  EXPECT_EQ(ApplicationTitle(), "Orvik BIOS Manager");
}

TEST_F(Progress, StepByPastTheMaximumShows100) {
  IFlashObserver* observer = Show();
  observer->SetMax(1024);
  // 3 * 256 = 768, and 768 of 1024 is 75 %.
  for (int i = 0; i < 3; ++i) observer->StepBy(256);
  EXPECT_EQ(Percent(), "75%");
  observer->StepBy(256);
  // The sum would be 1280; the position stops at 1024, so the percentage can't pass 100.
  observer->StepBy(256);
  EXPECT_EQ(ProgressForm()->Position(), 1024);
  EXPECT_EQ(ProgressForm()->pbFlash->value(), 1024);
  EXPECT_EQ(Percent(), "100%");
}

TEST_F(Progress, ThePositionIsClampedToTheBar) {
  IFlashObserver* observer = Show();
  observer->SetMax(100);
  observer->SetPosition(-5);
  EXPECT_EQ(ProgressForm()->Position(), 0);
  EXPECT_EQ(Percent(), "0%");
  observer->SetPosition(50);
  // 50 - 80 = -30, which is held at 0.
  observer->StepBy(-80);
  EXPECT_EQ(ProgressForm()->Position(), 0);
  observer->SetPosition(500);
  EXPECT_EQ(ProgressForm()->Position(), 100);
  EXPECT_EQ(Percent(), "100%");
  observer->SetPosition(90);
  // 90 + INT32_MAX doesn't fit in 32 bits. A wrapped sum would be negative and clamp to 0, not to
  // 100.
  observer->StepBy(INT32_MAX);
  EXPECT_EQ(ProgressForm()->Position(), 100) << "no overflow";
}

TEST_F(Progress, MaximumZeroShowsZeroAndNeverDivides) {
  IFlashObserver* observer = Show();
  // A maximum of zero would be the divisor of the percentage, so this case has to be handled
  // apart.
  observer->SetMax(0);
  observer->SetPosition(10);
  EXPECT_EQ(Percent(), "0%");
  observer->StepBy(5);
  EXPECT_EQ(Percent(), "0%");
  EXPECT_EQ(ApplicationTitle(), "ALDRABM: 0%");
  // QProgressBar shows its busy animation when minimum and maximum are both 0, so the bar itself
  // must hold another maximum.
  EXPECT_NE(ProgressForm()->pbFlash->maximum(), 0) << "no busy animation";
}

TEST_F(Progress, ResetProgressLeavesTheTitle) {
  IFlashObserver* observer = Show();
  observer->SetMax(10);
  observer->SetPosition(5);
  observer->ResetProgress();
  TfrmProgress* form = ProgressForm();
  EXPECT_EQ(form->lblStatus->text(), "");
  EXPECT_EQ(form->lblPercent->text(), "");
  EXPECT_EQ(form->Position(), 0);
  EXPECT_EQ(form->Maximum(), 100);
  // The title still shows 5 of 10 from before the reset; restoring it is the job of HideProgress.
  EXPECT_EQ(ApplicationTitle(), "ALDRABM: 50%");
}

TEST_F(Progress, StatusTextsArePlainText) {
  IFlashObserver* observer = Show();
  // Text in angle brackets could be taken for markup by a label that guesses its format, and would
  // then not be drawn. Plain text keeps it literal.
  observer->SetStatus("<Empty Bank>");
  EXPECT_EQ(ProgressForm()->lblStatus->text(), "<Empty Bank>");
  EXPECT_EQ(ProgressForm()->lblStatus->textFormat(), Qt::PlainText);
  EXPECT_EQ(ProgressForm()->lblPercent->textFormat(), Qt::PlainText);
}

TEST_F(Progress, OwnerIsDisabledWhileShownAndEnabledAfter) {
  ASSERT_TRUE(owner_->isEnabled());
  Show();
  EXPECT_FALSE(owner_->isEnabled());
  // The form is a child of the disabled owner, but Qt doesn't pass the disabled state on to a
  // child that is a window of its own. Without that, Abort couldn't be clicked.
  EXPECT_TRUE(ProgressForm()->isEnabled()) << "the progress window itself takes input";
  EXPECT_TRUE(ProgressForm()->btnAbort->isEnabled());
  HideProgress();
  EXPECT_TRUE(owner_->isEnabled());
  EXPECT_FALSE(ProgressForm()->isVisible());
  EXPECT_EQ(ProgressOwner(), nullptr);
  EXPECT_FALSE(ProgressShowing());
}

TEST_F(Progress, HideProgressTwiceIsHarmless) {
  IFlashObserver* observer = Show();
  observer->SetMax(10);
  observer->SetPosition(3);
  HideProgress();
  HideProgress();
  EXPECT_TRUE(owner_->isEnabled());
  EXPECT_EQ(ApplicationTitle(), "Orvik BIOS Manager");
  EXPECT_EQ(ProgressForm()->lblPercent->text(), "");
}

TEST_F(Progress, HideProgressWithNothingShowingOnlyRestoresTheTitle) {
  Show();
  HideProgress();
  // The title saved by Show() outlives the first HideProgress, so the second call writes it again
  // over this one.
  SetApplicationTitle("Something else");
  owner_->setEnabled(false);  // not ProgressShowing: HideProgress must leave it alone
  ProgressForm()->lblStatus->setText("kept");
  HideProgress();
  EXPECT_EQ(ApplicationTitle(), "Orvik BIOS Manager");
  EXPECT_FALSE(owner_->isEnabled());
  EXPECT_FALSE(ProgressForm()->isVisible());
  EXPECT_EQ(ProgressForm()->lblStatus->text(), "kept");
  owner_->setEnabled(true);
}

TEST_F(Progress, NoToTheAbortQuestionChangesNothing) {
  IFlashObserver* observer = Show();
  messages_.Answer(mrNo);
  QTest::mouseClick(ProgressForm()->btnAbort, Qt::LeftButton);
  ASSERT_EQ(messages_.Messages().size(), 1u);
  EXPECT_EQ(messages_.Last().text, "Abort this operation?");
  EXPECT_EQ(messages_.Last().kind, mkConfirmation);
  EXPECT_EQ(messages_.Last().buttons, mbsYesNo);
  EXPECT_FALSE(ProgressForm()->Aborted);
  EXPECT_NO_THROW(observer->CheckAbort());
  // close() returns false when the window rejects the close event. Without a confirmed abort the
  // operation would otherwise run on with no window.
  EXPECT_FALSE(ProgressForm()->close()) << "closing is refused while the operation runs";
  EXPECT_TRUE(ProgressForm()->isVisible());
}

TEST_F(Progress, YesToTheAbortQuestionStopsAtTheNextCheckAndLetsTheCloseBoxWork) {
  IFlashObserver* observer = Show();
  messages_.Answer(mrYes);
  QTest::mouseClick(ProgressForm()->btnAbort, Qt::LeftButton);
  EXPECT_TRUE(ProgressForm()->Aborted);
  EXPECT_FALSE(owner_->isEnabled()) << "nothing else happens until the next check";
  // The confirmed abort is what makes the same close acceptable before the operation has really
  // stopped.
  EXPECT_TRUE(ProgressForm()->close());
  EXPECT_FALSE(ProgressForm()->isVisible()) << "closing only hides";
  EXPECT_NE(ProgressForm(), nullptr);
  // One confirmed abort throws once. The flag is cleared on the way out, so the check after it
  // passes.
  EXPECT_THROW(observer->CheckAbort(), ESilentAbort);
  EXPECT_FALSE(ProgressForm()->Aborted) << "cleared as the abort is raised";
  EXPECT_NO_THROW(observer->CheckAbort());
}

TEST_F(Progress, AStaleAbortDoesNotStopTheNextOperation) {
  Show();
  messages_.Answer(mrYes);
  QTest::mouseClick(ProgressForm()->btnAbort, Qt::LeftButton);
  ASSERT_TRUE(ProgressForm()->Aborted);
  // Nobody has consumed the flag by now. If it survived into the next Show, that operation would
  // stop at its first check.
  HideProgress();  // the operation ended before its next CheckAbort
  IFlashObserver* observer = Show();
  EXPECT_FALSE(ProgressForm()->Aborted);
  EXPECT_NO_THROW(observer->CheckAbort());
}

TEST_F(Progress, ClosingIsAllowedWhenNoOperationRuns) {
  Show();
  HideProgress();
  // Shown directly and not through ShowProgress, so no operation is running and closing isn't
  // refused.
  ProgressForm()->show();
  EXPECT_TRUE(ProgressForm()->close());
  EXPECT_FALSE(ProgressForm()->isVisible());
}

TEST_F(Progress, MinimizingTheWindowMinimizesTheApplicationAndHideProgressRestoresIt) {
  Show();
  ProgressForm()->setWindowState(Qt::WindowMinimized);
  EXPECT_TRUE(owner_->isMinimized());
  EXPECT_TRUE(IsApplicationMinimized());
  // Minimizing reached the owner too, so ending the operation must bring the owner back, or the
  // user would be left with a minimized application.
  HideProgress();
  EXPECT_FALSE(owner_->isMinimized());
  EXPECT_FALSE(IsApplicationMinimized());
}

TEST_F(Progress, TheWindowIsReusedAndDiesWithItsOwner) {
  Show();
  TfrmProgress* first = ProgressForm();
  HideProgress();
  Show("Read Flash Memory", "Reading flash memory...");
  // Hiding keeps the object, so the second Show must overwrite the caption and status left by the
  // first.
  EXPECT_EQ(ProgressForm(), first);
  EXPECT_EQ(first->windowTitle(), "Read Flash Memory");
  EXPECT_EQ(first->lblStatus->text(), "Reading flash memory...");
  HideProgress();
}

TEST_F(Progress, ShowingTwiceGivesTheOwnerItsTitleBack) {
  IFlashObserver* observer = Show();
  observer->SetMax(100);
  observer->SetPosition(40);
  // Starts again without a HideProgress between. The owner's title now reads "ALDRABM: 40%"; if
  // that were saved as the original, the final hide would restore it.
  Show("Verify Flash Memory", "Verifying flash memory...");
  HideProgress();
  EXPECT_EQ(owner_->windowTitle(), "Aldra BIOS Manager");
  EXPECT_TRUE(owner_->isEnabled());
}

TEST_F(Progress, CheckAbortPumpsAtMostEvery15Ms) {
  IFlashObserver* observer = Show();
  TfrmProgress* form = ProgressForm();
  EventCounter counter;
  // Queued after Show() has pumped, so it can only be delivered by a later pump.
  counter.Post();
  observer->CheckAbort();
  EXPECT_EQ(counter.received, 0) << "the window just pumped";
  g_now += 14 * kMs;
  // The limit depends on the time passed, not on the number of calls: a thousand checks at 14 ms
  // still pump nothing.
  for (int i = 0; i < 1000; ++i) observer->CheckAbort();
  EXPECT_EQ(counter.received, 0);
  const uint64_t pumps = form->PumpCount();
  // 14 + 1 = 15 ms, so the limit itself already counts as due.
  g_now += 1 * kMs;
  observer->CheckAbort();
  EXPECT_EQ(counter.received, 1);
  EXPECT_EQ(form->PumpCount(), pumps + 1);
  counter.Post();
  // The pump just made restarts the interval, so this event waits for another 15 ms.
  observer->CheckAbort();
  EXPECT_EQ(counter.received, 1);
  g_now += 15 * kMs;
  observer->CheckAbort();
  EXPECT_EQ(counter.received, 2);
}

TEST_F(Progress, SetStatusPumpsAlwaysWhenTheTextChanges) {
  IFlashObserver* observer = Show();
  EventCounter counter;
  counter.Post();
  observer->SetStatus("Writing flash memory...");  // the same text, no time passed
  EXPECT_EQ(counter.received, 0);
  // A changed text pumps with no time passed, so that the user sees the new phase at once.
  observer->SetStatus("Erasing sector 3...");
  EXPECT_EQ(counter.received, 1);
  EXPECT_EQ(ProgressForm()->lblStatus->text(), "Erasing sector 3...");
  counter.Post();
  g_now += 15 * kMs;
  observer->SetStatus("Erasing sector 3...");
  EXPECT_EQ(counter.received, 2) << "an unchanged text pumps on the clock";
}

TEST_F(Progress, TheAbortButtonWorksThroughThePump) {
  IFlashObserver* observer = Show();
  messages_.Answer(mrYes);
  // A click arrives while the operation runs: it is delivered by the pump.
  QMetaObject::invokeMethod(ProgressForm()->btnAbort, "click", Qt::QueuedConnection);
  observer->CheckAbort();  // within 15 ms of the last pump: not yet seen
  EXPECT_EQ(messages_.Messages().size(), 0u);
  g_now += 20 * kMs;
  // The answer arrives inside this call, which still returns normally; the stop is raised by the
  // check after it.
  observer->CheckAbort();  // pumps: the question is asked and confirmed
  EXPECT_EQ(messages_.Messages().size(), 1u);
  EXPECT_THROW(observer->CheckAbort(), ESilentAbort);
}

// The erase's wait: the seconds move with the pump's clock, at most once a
// second and never outside a pump; an abort ends the wait as well as its
// end; the next phase's text, or the phase's own, follows it.
TEST_F(Progress, AnErasesWaitCountsItsSecondsBesideThePhasesText) {
  IFlashObserver* observer = Show();
  TfrmProgress* form = ProgressForm();
  observer->SetStatus("Erasing...");
  observer->EraseWaitBegins();
  EXPECT_EQ(form->lblStatus->text(), "Erasing...") << "the begin, in the port loop, changes no label";
  // Makes a pump due. The wait is 15 ms old, hence 0 s.
  g_now += 15 * kMs;
  observer->CheckAbort();
  EXPECT_EQ(form->lblStatus->text(), "Erasing... the chip is erasing (0 s)");
  // 15 + 990 = 1005 ms since the wait began, hence 1 s.
  g_now += 990 * kMs;
  observer->CheckAbort();
  EXPECT_EQ(form->lblStatus->text(), "Erasing... the chip is erasing (1 s)");
  g_now += 1000 * kMs;
  // 2005 ms have passed, but StepBy doesn't pump, so the label still says 1 s until the next
  // check.
  observer->StepBy(10);  // no pump, no change
  EXPECT_EQ(form->lblStatus->text(), "Erasing... the chip is erasing (1 s)");
  observer->CheckAbort();
  EXPECT_EQ(form->lblStatus->text(), "Erasing... the chip is erasing (2 s)");
  // 2005 + 14,000 = 16,005 ms. The label jumps from 2 to 16, so seconds come from the start time
  // and not from counting updates.
  g_now += 14'000 * kMs;
  observer->CheckAbort();
  EXPECT_EQ(form->lblStatus->text(), "Erasing... the chip is erasing (16 s)");
  // Like the begin, the end needs a pump before the label follows.
  observer->EraseWaitEnds();
  g_now += 15 * kMs;
  observer->CheckAbort();
  EXPECT_EQ(form->lblStatus->text(), "Erasing...");
  g_now += 5000 * kMs;
  observer->CheckAbort();
  EXPECT_EQ(form->lblStatus->text(), "Erasing...") << "the seconds went with the wait";

  // A second wait counts from its own start; a new text during it stands
  // beside the seconds, and the next text after it replaces them.
  observer->EraseWaitBegins();
  // 2.5 s shows as 2: seconds are cut off, not rounded.
  g_now += 2500 * kMs;
  observer->CheckAbort();
  EXPECT_EQ(form->lblStatus->text(), "Erasing... the chip is erasing (2 s)");
  // The new text pumps at once with the clock unmoved, so the seconds stay at 2 while the phase in
  // front of them changes.
  observer->SetStatus("Erasing sector 5...");
  EXPECT_EQ(form->lblStatus->text(), "Erasing sector 5... the chip is erasing (2 s)");
  observer->EraseWaitEnds();
  observer->SetStatus("Flashing 256KB at 0x040000...");
  EXPECT_EQ(form->lblStatus->text(), "Flashing 256KB at 0x040000...");

  // A wait the abort ended leaves nothing for the next operation.
  observer->EraseWaitBegins();
  // Ends the operation without EraseWaitEnds, as an abort thrown out of the wait would.
  HideProgress();
  observer = Show();
  // Had the old wait survived, this pump would add its seconds to the new status text.
  g_now += 3000 * kMs;
  observer->CheckAbort();
  EXPECT_EQ(form->lblStatus->text(), "Writing flash memory...");
}

// Both forms of the wording: after a phase's text it continues in lower case, on its own it begins
// a sentence.
TEST(EraseWaitText, WithAndWithoutAPhasesText) {
  EXPECT_EQ(EraseWaitText("Erasing flash memory...", 12), "Erasing flash memory... the chip is erasing (12 s)");
  EXPECT_EQ(EraseWaitText("", 0), "The chip is erasing (0 s)");
}

// A termination signal stops the operation as a confirmed abort, asking
// nothing, and the command learns why; the next operation starts afresh.
TEST_F(Progress, ASignalStopsAtTheNextCheckAndIsToldAsSuch) {
  IFlashObserver* observer = Show();
  // Only records the request here; the stop itself is raised by the observer's next CheckAbort.
  StopProgressForSignal();
  EXPECT_TRUE(messages_.Messages().empty());
  try {
    observer->CheckAbort();
    // Reached only if CheckAbort returned. The try block is used in place of EXPECT_THROW because
    // the exception's Kind() is needed.
    ADD_FAILURE() << "no stop";
  } catch (const ESilentAbort& abort) {
    EXPECT_EQ(abort.Kind(), fkStopped);
  }
  EXPECT_TRUE(ProgressStoppedForSignal());
  HideProgress();
  EXPECT_TRUE(ProgressStoppedForSignal()) << "the command asks after the progress window has gone";
  // Starting the next operation clears the record that hiding the window had kept.
  observer = Show();
  EXPECT_FALSE(ProgressStoppedForSignal());
  EXPECT_NO_THROW(observer->CheckAbort());
}

// Needs only the clock, no window. Restoring the previous clock keeps FakeClock from staying in
// use after the test.
class ElapsedTime : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetProgressClock(&FakeClock); }
  void TearDown() override { SetProgressClock(previous_); }
  // Sets the start afresh on each call, so several durations can be checked in one test without
  // adding up.
  std::string After(int64_t ms) {
    g_now = 5'000'000 * kMs;
    StartTiming();
    g_now += ms * kMs;
    return ElapsedTimeText();
  }
  TProgressClock previous_ = nullptr;
};

TEST_F(ElapsedTime, Examples) {
  EXPECT_EQ(After(3045), "3.045 sec");
  EXPECT_EQ(After(2 * 60'000 + 500), "2 min, 0.500 sec");
  // 3,607,000 ms is one hour and seven seconds; the minutes are zero and are left out, while
  // seconds are still given.
  EXPECT_EQ(After(3600'000 + 7000), "1 Hours, 7.000 sec");
  EXPECT_EQ(After(0), "0.000 sec");
  EXPECT_EQ(After(2 * 3600'000 + 3 * 60'000 + 4005), "2 Hours, 3 min, 4.005 sec");
  // One millisecond short of a minute, so no minutes part appears.
  EXPECT_EQ(After(59'999), "59.999 sec");
}

// 25 hours are one day and one hour; only the hour is shown.
TEST_F(ElapsedTime, WholeDaysAreIgnored) { EXPECT_EQ(After(25 * 3600'000LL + 1000), "1 Hours, 1.000 sec"); }

TEST_F(ElapsedTime, RoundsToTheNearestMillisecond) {
  g_now = 7 * kMs;
  StartTiming();
  // 3,044,999,999 ns. Cutting off would give 3.044; rounding gives 3.045.
  g_now += 3045 * kMs - 1;  // 1 ns short
  EXPECT_EQ(ElapsedTimeText(), "3.045 sec");
}

TEST(ProgressClock, DefaultClockIsMonotonic) {
  // Null selects the built-in clock, so these readings don't come from g_now.
  SetProgressClock(nullptr);
  const int64_t a = ProgressNow();
  const int64_t b = ProgressNow();
  // Two readings may fall on the same tick, so equal values are accepted.
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace aldrabm
