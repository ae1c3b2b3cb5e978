// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uFormat.h"
#include "base/uMessages.h"
#include "base/uProgramDir.h"
#include "base/uScriptedMessages.h"
#include "base/uStreams.h"
#include "tests/base/unprivileged_test_util.h"
#include "tests/base/file_size_test_util.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace aldrabm;
using aldrabm::test::Nobody;
using aldrabm::test::RunningAsRoot;
using aldrabm::test::RunUnprivileged;

namespace {

using aldrabm::test::Listing;
using aldrabm::test::TempDir;

}  // namespace

// One row of the table below; the separator is installed before the row is formatted, and the
// arguments stand in a second array at the same index.
struct FormatCase {
  const char* separator;
  const char* format;
  std::string expected;
};

TEST(Format, MessageNotation) {
  const FormatCase cases[] = {
      {",", "Flashing %0.0nKB at 0x%0.6x...", "Flashing 1,024KB at 0x000000..."},
      {",", "Flashing %0.0nKB at 0x%0.6x...", "Flashing 256KB at 0x040000..."},
      {"", "Flashing %0.0nKB at 0x%0.6x...", "Flashing 1024KB at 0x000000..."},
      {".", "%0.0n", "1.048.576"},
      {",", "Read [%0.2x], Expecting [%0.2x]", "Read [FF], Expecting [0A]"},
      {",", "Code: 0x%0.4x", "Code: 0x01AD"},
      {",", "%0.0n%%", "99%"},
      {",", "%s and %d", "<Unknown> and -42"},
      {",", "[%5s|%-5s]", "[   ab|ab   ]"},
  };
  // Row i here feeds case i above. The loop counts the cases only, so a case added without its
  // arguments would index past the end of this vector. The precision of %x is a minimum number of
  // digits: 0x40000 has five and prints as 040000.
  const std::vector<std::vector<FmtArg>> args = {
      {1024.0, 0}, {256.0, 0x40000}, {1024.0, 0}, {1048576}, {0xFF, 0x0A}, {0x01AD}, {99}, {"<Unknown>", -42},
      {"ab", "ab"}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SetThousandsSeparator(cases[i].separator);
    EXPECT_EQ(Format(cases[i].format, args[i]), cases[i].expected) << cases[i].format;
  }
  // The separator outlives the test, so the usual comma is put back for whatever runs next.
  SetThousandsSeparator(",");
}

TEST(Format, RejectsMissingOrMistypedArguments) {
  // Refused in turn: a second %d with no argument left, text given to %x, a number given to %s,
  // and a percent sign with no conversion after it.
  EXPECT_THROW(Format("%d %d", {1}), EAldraError);
  EXPECT_THROW(Format("%x", {"text"}), EAldraError);
  EXPECT_THROW(Format("%s", {3}), EAldraError);
  EXPECT_THROW(Format("50%", {}), EAldraError);
}

TEST(Format, ThousandsAndHexHelpers) {
  SetThousandsSeparator(",");
  EXPECT_EQ(FormatThousands(0), "0");
  EXPECT_EQ(FormatThousands(999), "999");
  EXPECT_EQ(FormatThousands(1000), "1,000");
  EXPECT_EQ(FormatThousands(123456789), "123,456,789");
  // Halves round up here: 12.5 gives 13 and 0.5 gives 1, where printf in its default rounding to
  // even would give 12 and 0.
  EXPECT_EQ(Format("%0.0n%%", {12.5}), "13%");
  EXPECT_EQ(Format("%0.0n", {0.5}), "1");
  EXPECT_EQ(Format("%0.0n", {2.4999}), "2");
  EXPECT_EQ(HexDigits(0xC0000, 6), "0C0000");
  // The digit count pads but does not cut: 0xC0000 gains a leading zero to reach six, while seven
  // digits stay seven.
  EXPECT_EQ(HexDigits(0x1234567, 6), "1234567");
}

TEST(Messages, ButtonTableAndAffirmativeResults) {
  // Button sets are bit masks, so the sets add up: Yes/No is 3 and Cancel is 8, which makes
  // Yes/No/Cancel 11; Yes alone is 1, so Yes/Cancel is 9.
  EXPECT_EQ(mbsCancel, 8);
  EXPECT_EQ(mbsOK, 4);
  EXPECT_EQ(mbsYesNo, 3);
  EXPECT_EQ(mbsYesCancel, 9);
  EXPECT_EQ(mbsYesNoCancel, 11);
  EXPECT_STREQ(ButtonCaption(mbNoToAll), "N&o to All");
  EXPECT_STREQ(ButtonName(mbYesToAll), "YesToAll");
  EXPECT_EQ(ButtonResult(mbHelp), mrNone);
  for (int r = 0; r <= 10; ++r)
    EXPECT_EQ(IsAffirmative(r), r == 1 || r == 6 || r == 8 || r == 10) << r;
  // The safe answer is the one that commits to least: No where the set has it, otherwise Cancel,
  // and OK when that is the only button.
  EXPECT_EQ(SafeAnswer(mbsYesNo), mrNo);
  EXPECT_EQ(SafeAnswer(mbsYesCancel), mrCancel);
  EXPECT_EQ(SafeAnswer(mbsOK), mrOk);
}

TEST(Messages, ScriptedSinkRecordsAndAnswersThenRestoresThePrevious) {
  // The address is kept because the check after the inner scope is about identity: the script
  // installs itself when constructed, and its destructor must bring this very sink back.
  IMessageSink* before = &CurrentMessageSink();
  {
    TScriptedMessages script;
    script.Answer(mrYes);
    EXPECT_EQ(MessageDialog("Abort this operation?", mkConfirmation, mbsYesNo), mrYes);
    EXPECT_EQ(MessageDialog("Again?", mkConfirmation, mbsYesNo), mrNo);  // queue empty: safe answer
    ShowNoticeFmt("Done in %d s", {3});
    BringApplicationToFront();
    ASSERT_EQ(script.Messages().size(), 3u);
    EXPECT_EQ(script.Messages()[1].kind, mkConfirmation);
    EXPECT_EQ(script.Last().text, "Done in 3 s");
    EXPECT_EQ(script.Last().kind, mkCustom);
    EXPECT_EQ(script.Last().buttons, mbsOK);
    // One answer was queued for three messages. The first question used it up, so the second
    // question and the notice both count as unanswered.
    EXPECT_EQ(script.unanswered, 2);
    EXPECT_EQ(script.broughtToFront, 1);
  }
  EXPECT_EQ(&CurrentMessageSink(), before);
}

TEST(SilentAbort, IsAnExceptionOfItsOwnKind) {
  EXPECT_THROW(SilentAbort(fkStopped), ESilentAbort);
  try {
    // Thrown as the derived type but caught through its base EAldraError; the text must carry the
    // offending index.
    throw EListIndexError(17);
  } catch (const EAldraError& e) {
    EXPECT_NE(std::string(e.what()).find("17"), std::string::npos);
  }
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string f = dir.File("a.bin");
  AtomicWriteFile(f, std::string("old contents"));
  // Replacing a file puts a new one in its place, so this mode is there afterwards only if the
  // save carries it over.
  chmod(f.c_str(), 0640);
  AtomicWriteFile(f, std::string("new"));
  EXPECT_EQ(ReadTextFile(f), "new");
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"a.bin"});
}

TEST(AtomicFile, AbandonedWriteKeepsTheOldFile) {
  TempDir dir;
  std::string f = dir.File("keep.ini");
  AtomicWriteFile(f, std::string("good"));
  {
    // The scope ends without Commit, which is also the path an exception would take; the
    // destructor must then drop what was written.
    TAtomicFile w(f);
    w.Write(std::string("half"));
  }  // no Commit: as if the write failed half way
  EXPECT_EQ(ReadTextFile(f), "good");
  EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"keep.ini"});
}

TEST(AtomicFile, ErrorsNameTheFile) {
  try {
    AtomicWriteFile("/nonexistent-dir/x.bin", std::string("x"));
    // ADD_FAILURE records the failure and goes on, so the read half below still runs; FAIL would
    // leave the test here.
    ADD_FAILURE() << "no error";
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/x.bin"), std::string::npos) << e.what();
  }
  try {
    ReadWholeFile("/nonexistent-dir/y.bin");
    FAIL();
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/y.bin"), std::string::npos);
  }
}

namespace {

// Expected messages take their reason from strerror, so the tests do not depend on the C library's
// wording.
std::string Why(int err) { return std::strerror(err); }

// The message of the EFileError that `write` raises; "" when it raised none.
std::string FileErrorOf(const std::function<void()>& write) {
  // Only EFileError is turned into text; an exception of another type passes through and is not
  // mistaken for the expected refusal.
  try {
    write();
  } catch (const EFileError& e) {
    return e.what();
  }
  return "";
}

using testutil::BytesReadSoFar;
using testutil::MakeSparseFile;

// Follows links, and returns the file type bits along with the permissions, so callers mask with
// 07777 or use the S_IS macros. For a missing path the zeroed struct gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode;
}

}  // namespace

TEST(AtomicFile, TargetTheUserMayNotWriteIsRefusedAndKept) {
  // The folder is writable, so a rename alone would replace the file.
  TempDir dir;
  const std::string f = dir.File("locked.bin");
  AtomicWriteFile(f, std::string("old"));
  chmod(f.c_str(), 0444);
  EXPECT_TRUE(RunUnprivileged(
      [&] {
        // The constructor alone must refuse, before a byte is written.
        EXPECT_EQ(FileErrorOf([&] { TAtomicFile w(f); }), "Cannot write to file \"" + f + "\". " + Why(EACCES));
        EXPECT_EQ(ReadTextFile(f), "old");
        EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"locked.bin"});
        // A file the user may write in the same folder is still replaced.
        AtomicWriteFile(dir.File("open.bin"), std::string("new"));
        EXPECT_EQ(ReadTextFile(dir.File("open.bin")), "new");
      },
      {dir.path}));
}

TEST(AtomicFile, ReadOnlyFolderNamesTheTemporaryFile) {
  TempDir dir;
  const std::string f = dir.File("x.bin");
  // The target does not exist, so the refusal can only come from the folder, which takes no new
  // entry in this mode.
  chmod(dir.path.c_str(), 0555);
  EXPECT_TRUE(RunUnprivileged(
      [&] {
        const std::string message = FileErrorOf([&] { AtomicWriteFile(f, std::string("x")); });
        EXPECT_EQ(message, "Cannot create temporary file \"" + dir.path + "/.aldrabm-XXXXXX\" to replace \"" + f +
                               "\". " + Why(EACCES));
        EXPECT_TRUE(Listing(dir.path).empty());
      },
      {dir.path}));
}

TEST(AtomicFile, FailedWriteNamesTheTemporaryFileAndTheTarget) {
  TempDir dir;
  const std::string f = dir.File("big.bin");
  AtomicWriteFile(f, std::string("old"));
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // Passing the size limit raises SIGXFSZ, whose default action kills the process. Ignored, the
  // write fails with EFBIG instead, which is the error this test needs.
  auto* oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 16;  // the write fails part-way, for root too
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string message = FileErrorOf([&] { AtomicWriteFile(f, std::string(100, 'x')); });
  // The limit holds for every file the process writes, so it is lifted before any check can
  // report. Only the soft limit was lowered, so raising it again needs no privilege.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  // The temporary file has no name where the file system allows that; the
  // message then names its folder.
  const std::string named = "Unable to write to temporary file \"" + dir.path + "/.aldrabm-";
  const std::string unnamed = "Unable to write to temporary file (unnamed) in \"" + dir.path + "/\"";
  // A search from the end limited to position 0 is a prefix test. The random part of a temporary
  // name cannot be predicted, so the text before it and the text after it are checked apart.
  EXPECT_TRUE(message.rfind(named, 0) == 0 || message.rfind(unnamed, 0) == 0) << message;
  EXPECT_NE(message.find("\" for \"" + f + "\". " + Why(EFBIG)), std::string::npos) << message;
  EXPECT_EQ(ReadTextFile(f), "old");
  EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"big.bin"});
}

TEST(AtomicFile, LinkStaysAndTheFileItPointsToIsReplaced) {
  TempDir links, files;
  const std::string real = files.File("image.bin");
  AtomicWriteFile(real, std::string("old"));
  chmod(real.c_str(), 0640);
  // A relative link is resolved from the link's own folder, so this path works only while both
  // temporary folders share a parent.
  const std::string relative = "../" + fs::path(files.path).filename().string() + "/image.bin";
  ASSERT_EQ(symlink(real.c_str(), links.File("absolute.bin").c_str()), 0);
  ASSERT_EQ(symlink(relative.c_str(), links.File("relative.bin").c_str()), 0);
  ASSERT_EQ(symlink("relative.bin", links.File("chain.bin").c_str()), 0);
  ASSERT_EQ(symlink(files.File("new.bin").c_str(), links.File("dangling.bin").c_str()), 0);
  // The temporary file goes beside the file replaced, not beside the link:
  // the links' folder takes no new file.
  chmod(links.path.c_str(), 0555);
  EXPECT_TRUE(RunUnprivileged(
      [&] {
        for (const char* name : {"absolute.bin", "relative.bin", "chain.bin"}) {
          const std::string contents = std::string("through ") + name;
          AtomicWriteFile(links.File(name), contents);
          EXPECT_EQ(ReadTextFile(real), contents) << name;
          EXPECT_TRUE(fs::is_symlink(links.File(name))) << name;
        }
        EXPECT_EQ(ModeOf(real) & 07777, 0640u);
        // A link to a file not there yet creates that file.
        AtomicWriteFile(links.File("dangling.bin"), std::string("created"));
        EXPECT_TRUE(fs::is_symlink(links.File("dangling.bin")));
        EXPECT_EQ(ReadTextFile(files.File("new.bin")), "created");
        EXPECT_EQ(Listing(files.path), (std::vector<std::string>{"image.bin", "new.bin"}));
        EXPECT_EQ(Listing(links.path),
                  (std::vector<std::string>{"absolute.bin", "chain.bin", "dangling.bin", "relative.bin"}));
        // The link must keep its text as written, not be rewritten with the resolved path.
        EXPECT_EQ(fs::read_symlink(links.File("relative.bin")).string(), relative);
      },
      {links.path, files.path}));
}

TEST(AtomicFile, LinkLoopIsAnErrorNamingTheFile) {
  TempDir dir;
  // The two links point at each other, so resolving either never reaches a file and ends in ELOOP.
  ASSERT_EQ(symlink("b", dir.File("a").c_str()), 0);
  ASSERT_EQ(symlink("a", dir.File("b").c_str()), 0);
  const std::string message = FileErrorOf([&] { AtomicWriteFile(dir.File("a"), std::string("x")); });
  EXPECT_NE(message.find(Why(ELOOP)), std::string::npos) << message;
  EXPECT_TRUE(fs::is_symlink(dir.File("a")));
  EXPECT_TRUE(fs::is_symlink(dir.File("b")));
}

TEST(AtomicFile, KeepsOwnerGroupAndModeOfTheFileItReplaces) {
  // As under sudo: the user's file must not become root's.
  if (!RunningAsRoot()) GTEST_SKIP() << "only a privileged process may give a file away";
  TempDir dir;
  const std::string f = dir.File("user.ini");
  AtomicWriteFile(f, std::string("old"));
  const auto user = Nobody();
  ASSERT_EQ(chown(f.c_str(), user.uid, user.gid), 0);
  // Set after chown, because a change of owner may clear set-ID bits.
  ASSERT_EQ(chmod(f.c_str(), 02640), 0);  // a set-ID bit survives the change of owner too
  AtomicWriteFile(f, std::string("new"));
  struct stat st {};
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user.uid);
  EXPECT_EQ(st.st_gid, user.gid);
  EXPECT_EQ(st.st_mode & 07777, 02640u);
  EXPECT_EQ(ReadTextFile(f), "new");
}

TEST(AtomicFile, NameAsLongAsTheFileSystemTakes) {
  TempDir dir;
  const long nameMax = pathconf(dir.path.c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 4);
  // With a limit of 255 this is 251 letters plus .bin, exactly 255. A temporary name built by
  // lengthening the target's name would not fit.
  const std::string f = dir.File(std::string(static_cast<size_t>(nameMax) - 4, 'n') + ".bin");
  AtomicWriteFile(f, std::string("first"));
  AtomicWriteFile(f, std::string("second"));
  EXPECT_EQ(ReadTextFile(f), "second");
  EXPECT_EQ(Listing(dir.path).size(), 1u);
}

TEST(AtomicFile, DeviceFifoOrFolderIsNeverReplaced) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/null", dir.File("null").c_str()), 0);
  struct TCase {
    const char* name;
    // Differs from the name given only for the link, where the message names the device it leads
    // to.
    std::string target;  // what the message names
    std::string why;
  };
  const TCase cases[] = {
      {"pipe", dir.File("pipe"), "It is a FIFO, not a regular file"},
      {"folder", dir.File("folder"), Why(EISDIR)},
      {"null", "/dev/null", "It is a device, not a regular file"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FileErrorOf([&] { AtomicWriteFile(dir.File(c.name), std::string("x")); }),
              "Cannot write to file \"" + c.target + "\". " + c.why)
        << c.name;
  }
  EXPECT_TRUE(S_ISFIFO(ModeOf(dir.File("pipe"))));
  EXPECT_TRUE(fs::is_directory(dir.File("folder")));
  EXPECT_TRUE(fs::is_symlink(dir.File("null")));
  EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null")));
  EXPECT_EQ(Listing(dir.path), (std::vector<std::string>{"folder", "null", "pipe"}));
}

TEST(ReadWholeFile, OnlyRegularFilesNoLargerThanTheLimitAreRead) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0644), 0);  // no writer: opening it for reading would wait
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
  MakeSparseFile(dir.File("huge.bin"), 700ll * 1024 * 1024);
  MakeSparseFile(dir.File("over.bin"), static_cast<off_t>(kLargestFlashSize) + 1);
  struct TCase {
    std::string path;
    uint64_t limit;
    std::string why;
  };
  // The first three rows must be refused by file type: /dev/zero, for one, reports size 0 yet
  // never ends. The others are refused by size; over.bin exceeds the larger limit by a single
  // byte.
  const TCase cases[] = {
      {"/dev/zero", kLargestFlashSize, "It is a device, not a regular file"},
      {dir.File("pipe"), kLargestFlashSize, "It is a FIFO, not a regular file"},
      {dir.File("folder"), kLargestFlashSize, Why(EISDIR)},
      {dir.File("huge.bin"), kLargestFlashSize, Why(EFBIG) + " (734003200 bytes, at most 2097152)"},
      {dir.File("over.bin"), kLargestFlashSize, Why(EFBIG) + " (2097153 bytes, at most 2097152)"},
      {dir.File("over.bin"), 0x100000, Why(EFBIG) + " (2097153 bytes, at most 1048576)"},
  };
  for (const TCase& c : cases) {
    const uint64_t before = BytesReadSoFar();
    EXPECT_EQ(FileErrorOf([&] { ReadWholeFile(c.path, c.limit); }), "Cannot read file \"" + c.path + "\". " + c.why)
        << c.path;
    // The allowance is not zero because reading the counter is itself counted. Where the kernel
    // gives no counter both values are 0 and this check passes.
    EXPECT_LT(BytesReadSoFar() - before, 4096u) << c.path << ": refused only after reading it";
  }
  // The default limit is the largest flash, which passes whole.
  MakeSparseFile(dir.File("flash.bin"), static_cast<off_t>(kLargestFlashSize));
  EXPECT_EQ(ReadWholeFile(dir.File("flash.bin")).size(), kLargestFlashSize);
  EXPECT_EQ(FileErrorOf([&] { ReadWholeFile(dir.File("over.bin")); }).find("Cannot read file"), 0u);
}

TEST(ProgramDir, HomeVariableWinsElseExecutableFolder) {
  const char* old = std::getenv("ALDRABM_HOME");
  // Copied, since the pointer from getenv may no longer be valid once setenv changes the variable.
  std::string saved = old ? old : "";
  setenv("ALDRABM_HOME", "/some/where", 1);
  EXPECT_EQ(ProgramDir(), "/some/where/");
  unsetenv("ALDRABM_HOME");
  std::string dir = ProgramDir();
  EXPECT_EQ(dir.back(), '/');
  // Without the variable the folder is that of the running executable, so this test program must
  // be built under the name test_base.
  EXPECT_TRUE(fs::exists(dir + "test_base"));
  if (old) setenv("ALDRABM_HOME", saved.c_str(), 1);
  // Backslashes separate folders too, so a Windows path yields its last part; a name with no
  // separator comes back whole.
  EXPECT_EQ(ExtractFileName("C:\\bios\\a.bin"), "a.bin");
  EXPECT_EQ(ExtractFileName("/tmp/x/b.bin"), "b.bin");
  EXPECT_EQ(ExtractFileName("<Direct from Orvik Pro>"), "<Direct from Orvik Pro>");
}

TEST(MemoryStream, ReadWriteSeekAndSize) {
  TMemoryStream s;
  const uint8_t bytes[] = {1, 2, 3, 4};
  EXPECT_EQ(s.Write(bytes, 4), 4u);
  s.SetPosition(1);
  uint8_t out[8] = {};
  // Four bytes less the one skipped leaves 3, so a request for 8 is cut short without an error and
  // starts with the value 2.
  EXPECT_EQ(s.Read(out, 8), 3u);
  EXPECT_EQ(out[0], 2);
  s.SetSize(2);
  // The read left the position at 4; shrinking the stream to 2 bytes pulls it back to the new end.
  EXPECT_EQ(s.Position(), 2u);
  EXPECT_EQ(s.Seek(0, TSeekOrigin::End), 2);
  EXPECT_EQ(s.Read(out, 1), 0u);
}
