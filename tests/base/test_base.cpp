#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uFormat.h"
#include "base/uMessages.h"
#include "base/uProgramDir.h"
#include "base/uScriptedMessages.h"
#include "base/uStreams.h"

namespace fs = std::filesystem;
using namespace aldrabm;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "aldrabm-base-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  std::string File(const std::string& name) const { return (fs::path(path) / name).string(); }
  std::string path;
};

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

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
  const std::vector<std::vector<FmtArg>> args = {
      {1024.0, 0}, {256.0, 0x40000}, {1024.0, 0}, {1048576}, {0xFF, 0x0A}, {0x01AD}, {99}, {"<Unknown>", -42},
      {"ab", "ab"}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SetThousandsSeparator(cases[i].separator);
    EXPECT_EQ(Format(cases[i].format, args[i]), cases[i].expected) << cases[i].format;
  }
  SetThousandsSeparator(",");
}

TEST(Format, RejectsMissingOrMistypedArguments) {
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
  EXPECT_EQ(Format("%0.0n%%", {12.5}), "13%");
  EXPECT_EQ(Format("%0.0n", {0.5}), "1");
  EXPECT_EQ(Format("%0.0n", {2.4999}), "2");
  EXPECT_EQ(HexDigits(0xC0000, 6), "0C0000");
  EXPECT_EQ(HexDigits(0x1234567, 6), "1234567");
}

TEST(Messages, ButtonTableAndAffirmativeResults) {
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
  EXPECT_EQ(SafeAnswer(mbsYesNo), mrNo);
  EXPECT_EQ(SafeAnswer(mbsYesCancel), mrCancel);
  EXPECT_EQ(SafeAnswer(mbsOK), mrOk);
}

TEST(Messages, ScriptedSinkRecordsAndAnswersThenRestoresThePrevious) {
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
    EXPECT_EQ(script.unanswered, 2);
    EXPECT_EQ(script.broughtToFront, 1);
  }
  EXPECT_EQ(&CurrentMessageSink(), before);
}

TEST(SilentAbort, IsAnExceptionOfItsOwnKind) {
  EXPECT_THROW(SilentAbort(), ESilentAbort);
  try {
    throw EListIndexError(17);
  } catch (const EAldraError& e) {
    EXPECT_NE(std::string(e.what()).find("17"), std::string::npos);
  }
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string f = dir.File("a.bin");
  AtomicWriteFile(f, std::string("old contents"));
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
    TAtomicFile w(f);
    w.Write(std::string("half"));
  }  // no Commit: as if the write failed half way
  EXPECT_EQ(ReadTextFile(f), "good");
  EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"keep.ini"});
}

TEST(AtomicFile, ErrorsNameTheFile) {
  if (geteuid() == 0) {
    // root ignores folder permissions; a missing folder still fails
    EXPECT_THROW(
        {
          try {
            AtomicWriteFile("/nonexistent-dir/x.bin", std::string("x"));
          } catch (const EFileError& e) {
            EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/x.bin"), std::string::npos);
            throw;
          }
        },
        EFileError);
  } else {
    TempDir dir;
    chmod(dir.path.c_str(), 0500);
    EXPECT_THROW(AtomicWriteFile(dir.File("x.bin"), std::string("x")), EFileError);
  }
  try {
    ReadWholeFile("/nonexistent-dir/y.bin");
    FAIL();
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/y.bin"), std::string::npos);
  }
}

TEST(ProgramDir, HomeVariableWinsElseExecutableFolder) {
  const char* old = std::getenv("ALDRABM_HOME");
  std::string saved = old ? old : "";
  setenv("ALDRABM_HOME", "/some/where", 1);
  EXPECT_EQ(ProgramDir(), "/some/where/");
  unsetenv("ALDRABM_HOME");
  std::string dir = ProgramDir();
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(fs::exists(dir + "test_base"));
  if (old) setenv("ALDRABM_HOME", saved.c_str(), 1);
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
  EXPECT_EQ(s.Read(out, 8), 3u);
  EXPECT_EQ(out[0], 2);
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2u);
  EXPECT_EQ(s.Seek(0, TSeekOrigin::End), 2);
  EXPECT_EQ(s.Read(out, 1), 0u);
}
