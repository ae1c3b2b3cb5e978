// SPDX-License-Identifier: GPL-3.0-or-later
// the settings file aldrabm.ini in the program's folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>

#include "base/uAbort.h"
#include "image/uSettings.h"
#include "image_test_util.h"
#include "tests/support/env_scope.h"

using namespace aldrabm;
using namespace aldrabm::test;

namespace {

// Points ALDRABM_HOME at a fresh temporary folder for the test's lifetime.
class Settings : public ::testing::Test {
 protected:
  // Replaces whatever value the variable had. A change made half-way through a test takes effect
  // at the next settings call, because the file name is worked out anew each time.
  static void SetHome(const std::string& path) { setenv("ALDRABM_HOME", path.c_str(), 1); }
  std::string Ini() const { return dir_.File("aldrabm.ini"); }
  std::string Text() const { return ReadAll(Ini()); }
  void Put(const std::string& text) const { WriteAll(Ini(), text); }

  // WriteSetting fails with "Unable to write to <full name>".
  void ExpectWriteFails(const std::string& section, const std::string& key, const std::string& value) {
    try {
      WriteSetting(section, key, value);
      // Reached only when WriteSetting returned normally. An exception of another type is not
      // caught here and fails the test by itself.
      ADD_FAILURE() << "no error writing [" << section << "] " << key;
    } catch (const EFileError& e) {
      // The expected name is asked for at this moment, so the helper also fits tests that have
      // moved the home folder with SetHome.
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + SettingsFileName());
    }
  }

  // Must stand before home_, whose initialiser reads dir_.path. Members are destroyed in reverse
  // order, so the variable is put back before this object goes.
  TempDir dir_;

 private:
  TScopedEnv home_{"ALDRABM_HOME", dir_.path};  // what a test sets with SetHome is undone too
};

}  // namespace

TEST_F(Settings, FileNameIsInTheProgramFolder) {
  EXPECT_EQ(SettingsFileName(), dir_.path + "/aldrabm.ini");
  // A home folder that already ends in a slash must not give a doubled one: both spellings lead to
  // the same name.
  SetHome(dir_.path + "/");
  EXPECT_EQ(SettingsFileName(), dir_.path + "/aldrabm.ini");
}

TEST_F(Settings, DefaultUpdateAddress) {
  std::string url = kDefaultUpdateURL;
  EXPECT_EQ(url.rfind("http://", 0), 0u);
  // Compares the last 13 characters. An address shorter than that would make the subtraction wrap
  // round and substr throw.
  EXPECT_EQ(url.substr(url.size() - std::string("/md5/bios.ini").size()), "/md5/bios.ini");
}

TEST_F(Settings, MissingFileReadsDefaults) {
  EXPECT_EQ(ReadSetting("System", "Port", "378"), "378");
  EXPECT_EQ(ReadSetting("System", "FlashType", "0"), "0");
  EXPECT_EQ(ReadSetting("BIOS", "UpdateURL", ""), "");
  EXPECT_FALSE(FileExists(Ini()));  // reading creates nothing
}

TEST_F(Settings, FirstStart) {
  // At start-up UpdateURL read empty, so the default is written.
  ASSERT_EQ(ReadSetting("BIOS", "UpdateURL", ""), "");
  WriteSetting("BIOS", "UpdateURL", kDefaultUpdateURL);
  // A file made from nothing holds just the header and the key. The blank line that goes before a
  // new section appears only when there is text above it.
  EXPECT_EQ(Text(), std::string("[BIOS]\nUpdateURL=") + kDefaultUpdateURL + "\n");
  EXPECT_EQ(ReadSetting("BIOS", "UpdateURL", ""), kDefaultUpdateURL);
  EXPECT_EQ(ReadSetting("System", "Port", "378"), "378");
  EXPECT_EQ(ReadSetting("System", "FlashType", "0"), "0");
}

TEST_F(Settings, ChangedUpdateAddressIsKept) {
  Put("[BIOS]\nUpdateURL=http://mirror.example.org/md5/bios.ini\n");
  // The default is passed in on purpose: a stored value has to win over it.
  EXPECT_EQ(ReadSetting("BIOS", "UpdateURL", kDefaultUpdateURL), "http://mirror.example.org/md5/bios.ini");
}

struct RoundTripCase {
  const char* section;
  const char* key;
  std::string value;
};

TEST_F(Settings, WrittenValuesReadBack) {
  // All cases go into one file, one after another, so later ones overwrite earlier ones. Values
  // with outer blanks or quotes are the hard ones: the reader trims blanks and strips a matching
  // pair of quotes from hand-written lines, so a written value such as " 278 " or "quoted" has to
  // be stored in a form that survives this.
  const RoundTripCase cases[] = {
      {"System", "Port", "3BC"},
      {"System", "Port", "378"},
      {"System", "FlashType", "2"},
      {"System", "FlashType", "abc"},
      {"BIOS", "UpdateURL", "http://bios.example.net/md5/bios.ini?a=b&c=d"},
      {"BIOS", "UpdateURL", ""},
      {"System", "Port", " 278 "},
      {"System", "Port", "\t278"},
      {"System", "Port", "\"quoted\""},
      {"System", "Port", "'single'"},
      {"System", "Port", "\"\""},
      {"System", "Port", "\""},
      {"System", "Port", "\"half"},
      {"System", "Port", "a = b ; not a comment"},
      {"System", "Port", "[not a section]"},
      {"Odd Section", "Key With Blanks", "x"},
  };
  for (const auto& c : cases) {
    WriteSetting(c.section, c.key, c.value);
    EXPECT_EQ(ReadSetting(c.section, c.key, "default"), c.value) << c.section << "/" << c.key;
  }
  // Each key was replaced, never repeated.
  std::string text = Text();
  // Eleven of the cases write Port, and no value contains the text "Port=", so each hit in the
  // file is a line for that key. One hit means the later ten writes found the existing line.
  size_t ports = 0;
  for (size_t at = text.find("Port="); at != std::string::npos; at = text.find("Port=", at + 1)) ++ports;
  EXPECT_EQ(ports, 1u) << text;
}

TEST_F(Settings, NamesMatchWithoutRegardToCase) {
  Put("[system]\nport=2F8\n[Bios]\nUPDATEURL=http://u.example/md5/bios.ini\n");
  EXPECT_EQ(ReadSetting("System", "Port", "378"), "2F8");
  EXPECT_EQ(ReadSetting("SYSTEM", "PORT", "378"), "2F8");
  EXPECT_EQ(ReadSetting("BIOS", "UpdateURL", ""), "http://u.example/md5/bios.ini");
  // The names given here serve only to find the line. The file keeps its own spelling, so the
  // result has "port" and not "pOrT".
  WriteSetting("SyStEm", "pOrT", "3BC");
  EXPECT_EQ(Text(), "[system]\nport=3BC\n[Bios]\nUPDATEURL=http://u.example/md5/bios.ini\n");
  EXPECT_EQ(ReadSetting("System", "Port", "378"), "3BC");
}

TEST_F(Settings, OtherLinesSurviveAWriteUnchanged) {
  const std::string before =
      "; aldrabm settings\n"
      "# edited by hand\n"
      "\n"
      "[System]\n"
      "  Port = 278  \n"
      "FlashType=1\n"
      "Other=keep me\n"
      "garbage line without equals\n"
      "\n"
      "[BIOS]\n"
      "UpdateURL=\"http://quoted.example/md5/bios.ini\"\n"
      "[Custom]\n"
      "Port=999\n";
  Put(before);
  // Blanks around the key and the value do not count when reading, though a write elsewhere has to
  // leave them in the file.
  EXPECT_EQ(ReadSetting("System", "Port", "378"), "278");
  EXPECT_EQ(ReadSetting("BIOS", "UpdateURL", ""), "http://quoted.example/md5/bios.ini");
  EXPECT_EQ(ReadSetting("Custom", "Port", ""), "999");
  // A line without an equals sign is not a key with an empty value: the default comes back.
  EXPECT_EQ(ReadSetting("System", "garbage line without equals", "d"), "d");

  WriteSetting("System", "Port", "3BC");
  std::string expected = before;
  // The 14 characters are the whole old line with its blanks. Everything left of the equals sign
  // stays, including the indent and the blank before it; what follows the sign is replaced, so the
  // trailing blanks go.
  expected.replace(expected.find("  Port = 278  "), 14, "  Port =3BC");
  EXPECT_EQ(Text(), expected);

  WriteSetting("System", "NewKey", "v");  // after the last setting of [System]
  // The garbage line does not count as a setting, so the new key lands above it, right after
  // "Other=keep me", and not at the end of the section.
  expected.insert(expected.find("garbage line"), "NewKey=v\n");
  EXPECT_EQ(Text(), expected);

  WriteSetting("Extra", "K", "1");  // a new section at the end
  // The blank line in front belongs to the new section; the file above it already ended with a
  // line end.
  expected += "\n[Extra]\nK=1\n";
  EXPECT_EQ(Text(), expected);
  EXPECT_EQ(ReadSetting("Custom", "Port", ""), "999");
  EXPECT_EQ(ReadSetting("System", "FlashType", "0"), "1");
  EXPECT_EQ(ReadSetting("System", "Other", ""), "keep me");
}

TEST_F(Settings, CrLfFileKeepsItsLineEnds) {
  Put("[System]\r\nPort=278\r\n; note\r\n");
  WriteSetting("System", "Port", "3BC");
  EXPECT_EQ(Text(), "[System]\r\nPort=3BC\r\n; note\r\n");
  WriteSetting("System", "FlashType", "3");
  // The new line takes CR LF like its neighbours and goes after the last setting, so the comment
  // stays last.
  EXPECT_EQ(Text(), "[System]\r\nPort=3BC\r\nFlashType=3\r\n; note\r\n");
  WriteSetting("BIOS", "UpdateURL", "u");
  // The blank separator line and the new header must get CR LF as well, or the file would end up
  // with mixed line ends.
  EXPECT_EQ(Text(), "[System]\r\nPort=3BC\r\nFlashType=3\r\n; note\r\n\r\n[BIOS]\r\nUpdateURL=u\r\n");
  EXPECT_EQ(ReadSetting("System", "Port", ""), "3BC");
  EXPECT_EQ(ReadSetting("System", "FlashType", ""), "3");
  EXPECT_EQ(ReadSetting("BIOS", "UpdateURL", ""), "u");
}

TEST_F(Settings, LastLineWithoutLineEnd) {
  Put("[System]\nPort=278");
  WriteSetting("System", "FlashType", "1");
  // The open last line has to be closed first; otherwise the new key would be glued to the value
  // as "278FlashType=1".
  EXPECT_EQ(Text(), "[System]\nPort=278\nFlashType=1\n");
  Put("[System]\nPort=278");
  WriteSetting("System", "Port", "3BC");
  // Replacing the last line adds no line end, because a replaced line keeps the ending it had,
  // even when that is none.
  EXPECT_EQ(Text(), "[System]\nPort=3BC");
  Put("[System]\nPort=278");
  WriteSetting("BIOS", "UpdateURL", "u");
  EXPECT_EQ(Text(), "[System]\nPort=278\n\n[BIOS]\nUpdateURL=u\n");
}

// A last line that ends in a lone CR (a CR LF cut short, or an old Mac file):
// the CR belongs to the value, and a write elsewhere must not turn it into a
// line end and so change that value.
TEST_F(Settings, LastLineEndingInALoneCarriageReturnKeepsItsValue) {
  struct TCase {
    const char* file;
    const char* section;
    const char* key;
    const char* expected;
  };
  // Closing "Port=278\r" with a bare LF would make the CR part of a CR LF ending and drop it from
  // the value. It is therefore closed with CR LF, giving "278\r\r\n", even in a file that
  // otherwise uses LF. The lines added after it follow the file's own style: LF in the first two
  // cases, CR LF in the third.
  const TCase cases[] = {
      {"[System]\nPort=278\r", "System", "FlashType", "[System]\nPort=278\r\r\nFlashType=1\n"},
      {"[System]\nPort=278\r", "BIOS", "FlashType", "[System]\nPort=278\r\r\n\n[BIOS]\nFlashType=1\n"},
      {"[System]\r\nPort=278\r", "BIOS", "FlashType", "[System]\r\nPort=278\r\r\n\r\n[BIOS]\r\nFlashType=1\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    Put(c.file);
    // Read from the file rather than written out here, so the later comparison shows that the
    // write left the value alone, whatever the reader makes of the CR.
    const std::string before = ReadSetting("System", "Port", "none");
    WriteSetting(c.section, c.key, "1");
    EXPECT_EQ(Text(), c.expected);
    EXPECT_EQ(ReadSetting("System", "Port", "none"), before);
    EXPECT_EQ(ReadSetting(c.section, c.key, "none"), "1");
  }
}

TEST_F(Settings, EmptySectionGetsTheKey) {
  Put("[System]\n\n[BIOS]\n");
  WriteSetting("System", "Port", "3BC");
  // With no setting to follow, the key goes directly below the header, and the blank line still
  // separates it from the next section.
  EXPECT_EQ(Text(), "[System]\nPort=3BC\n\n[BIOS]\n");
  EXPECT_EQ(ReadSetting("System", "Port", ""), "3BC");
}

struct LayoutCase {
  const char* name;
  std::string text;
  std::string expected;  // ReadSetting("System", "Port", "def")
};

TEST_F(Settings, ReadingTheLayout) {
  // Each text stands for one reading rule. For example, "[System" without its bracket starts no
  // section, so the Port below it still belongs to [BIOS] and the default is returned. The binary
  // text needs its explicit length of 5, because it begins with a zero byte that would otherwise
  // end the string at once.
  const LayoutCase cases[] = {
      {"plain", "[System]\nPort=278\n", "278"},
      {"blanks everywhere", "  [ System ]  \n\t Port\t=\t278 \n", "278"},
      {"crlf", "[System]\r\nPort=278\r\n", "278"},
      {"no final line end", "[System]\nPort=278", "278"},
      {"byte order mark", "\xEF\xBB\xBF[System]\nPort=278\n", "278"},
      {"key before any section", "Port=111\n[System]\nFlashType=1\n", "def"},
      {"key in another section", "[BIOS]\nPort=111\n[System]\n", "def"},
      {"commented out", "[System]\n;Port=111\n#Port=222\n", "def"},
      {"first key wins", "[System]\nPort=111\nPort=222\n", "111"},
      {"repeated section", "[System]\nA=1\n[BIOS]\n[System]\nPort=333\n", "333"},
      {"first of repeated sections wins", "[System]\nPort=1\n[system]\nPort=2\n", "1"},
      {"empty value", "[System]\nPort=\n", ""},
      {"double-quoted", "[System]\nPort=\"3BC\"\n", "3BC"},
      {"single-quoted", "[System]\nPort='3BC'\n", "3BC"},
      {"mismatched quotes", "[System]\nPort=\"3BC'\n", "\"3BC'"},
      {"equals in value", "[System]\nPort=a=b\n", "a=b"},
      {"header with trailing text", "[System] ; comment\nPort=278\n", "278"},
      {"unclosed header is no header", "[BIOS]\n[System\nPort=278\n", "def"},
      {"empty file", "", "def"},
      {"binary junk", std::string("\0\x01\xFF=\n", 5), "def"},
  };
  for (const auto& c : cases) {
    Put(c.text);
    EXPECT_EQ(ReadSetting("System", "Port", "def"), c.expected) << c.name;
  }
}

TEST_F(Settings, WritingIntoRepeatedSectionsReplacesTheLineThatIsRead) {
  Put("[System]\nA=1\n[BIOS]\n[System]\nPort=333\n");
  WriteSetting("System", "Port", "3BC");
  // The key exists only in the second [System], so that line is replaced. Adding it to the first
  // one would leave two lines for the same key.
  EXPECT_EQ(Text(), "[System]\nA=1\n[BIOS]\n[System]\nPort=3BC\n");
  WriteSetting("System", "B", "2");
  // B is in neither [System], so it is added to the first of them, after A=1.
  EXPECT_EQ(Text(), "[System]\nA=1\nB=2\n[BIOS]\n[System]\nPort=3BC\n");
}

TEST_F(Settings, NothingIsCached) {
  WriteSetting("System", "Port", "278");
  EXPECT_EQ(ReadSetting("System", "Port", "378"), "278");
  Put("[System]\nPort=3BC\n");  // changed behind our back
  EXPECT_EQ(ReadSetting("System", "Port", "378"), "3BC");
  fs::remove(Ini());
  EXPECT_EQ(ReadSetting("System", "Port", "378"), "378");
  TempDir other;
  // Both reading and writing follow the variable from here on, with no restart or reload needed.
  SetHome(other.path);
  EXPECT_EQ(SettingsFileName(), other.path + "/aldrabm.ini");
  WriteSetting("System", "Port", "2BC");
  EXPECT_EQ(ReadAll(other.File("aldrabm.ini")), "[System]\nPort=2BC\n");
  SetHome(dir_.path);
}

TEST_F(Settings, UnreadableFileReadsAsDefaults) {
  fs::create_directory(Ini());  // a folder by the settings file's name: unreadable, for root too
  EXPECT_EQ(ReadSetting("System", "Port", "378"), "378");
  ExpectWriteFails("System", "Port", "3BC");
  // A failed write must not have put a file in the folder's place.
  EXPECT_TRUE(fs::is_directory(Ini()));
}

TEST_F(Settings, FileThatCannotBeReadReadsAsDefaultsAndIsNotOverwritten) {
  // A settings file that exists but whose reading fails, for root too: a link
  // to /proc/self/mem, which opens but cannot be read from offset 0.
  if (!FileExists("/proc/self/mem")) GTEST_SKIP() << "no /proc";
  fs::create_symlink("/proc/self/mem", Ini());
  EXPECT_EQ(ReadSetting("System", "Port", "378"), "378");
  ExpectWriteFails("System", "Port", "3BC");  // rewriting would lose what cannot be read
  // The link itself has to survive: replacing the name with a new file would turn it into an
  // ordinary file.
  EXPECT_TRUE(fs::is_symlink(Ini()));
  // The listing also shows that the refused write left no second file behind.
  EXPECT_EQ(Listing(dir_.path), std::vector<std::string>{"aldrabm.ini"});
}

TEST_F(Settings, WriteIntoMissingFolderFails) {
  SetHome(dir_.path + "/no/such/folder");
  EXPECT_EQ(ReadSetting("System", "Port", "378"), "378");
  ExpectWriteFails("System", "Port", "3BC");
  EXPECT_EQ(SettingsFileName(), dir_.path + "/no/such/folder/aldrabm.ini");
  // Neither the read nor the failed write creates the missing folders, not even the topmost one.
  EXPECT_FALSE(fs::exists(dir_.path + "/no"));
}

TEST_F(Settings, FailedWriteKeepsTheOldContents) {
  const std::string old = "[System]\nPort=278\n; a long comment line so the new file needs more room\n";
  Put(old);
  {
    // "[System]" alone fills the eight bytes, so the new contents cannot fit. The inner braces end
    // the limit before the checks that follow.
    TFileSizeLimit limit(8);  // the write fails part-way, for root too
    ASSERT_TRUE(limit.ok);
    ExpectWriteFails("System", "Port", "3BC");
  }
  // Holds only if the new text is not written straight over the old file, since that would have
  // cut it to eight bytes.
  EXPECT_EQ(Text(), old);
  EXPECT_EQ(Listing(dir_.path), std::vector<std::string>{"aldrabm.ini"});  // no temporary file left
  EXPECT_EQ(ReadSetting("System", "Port", "378"), "278");
}

TEST_F(Settings, ReadOnlyFolder) {
  const std::string old = "[System]\nPort=278\n";
  Put(old);
  // The folder may be searched but nothing can be created in it. Root is not held by permission
  // bits, which is why the writes run unprivileged.
  chmod(dir_.path.c_str(), 0555);
  EXPECT_TRUE(RunUnprivileged(
      [&] {
        ExpectWriteFails("System", "Port", "3BC");
        ExpectWriteFails("BIOS", "UpdateURL", kDefaultUpdateURL);
      },
      {dir_.path}));
  // Gives the folder its write permission back before the fixture goes, as entries can only be
  // removed from a writable folder.
  chmod(dir_.path.c_str(), 0755);
  EXPECT_EQ(Text(), old);
}

TEST_F(Settings, ReadOnlyFileInAWritableFolder) {
  const std::string old = "[System]\nPort=278\n";
  Put(old);
  // Replacing a file by renaming another over it needs rights on the folder only, so the file's
  // own read-only mode has to be respected separately for the write to fail.
  chmod(Ini().c_str(), 0444);
  EXPECT_TRUE(RunUnprivileged(
      [&] {
        EXPECT_EQ(ReadSetting("System", "Port", "378"), "278");
        ExpectWriteFails("System", "Port", "3BC");
      },
      {dir_.path}));
  EXPECT_EQ(Text(), old);
  EXPECT_EQ(Listing(dir_.path), std::vector<std::string>{"aldrabm.ini"});
}

TEST_F(Settings, FileWithoutReadPermission) {
  const std::string old = "[System]\nPort=278\n";
  Put(old);
  // Write permission without read permission: the file could be overwritten, yet its other lines
  // could not be carried over.
  chmod(Ini().c_str(), 0200);
  EXPECT_TRUE(RunUnprivileged(
      [&] {
        EXPECT_EQ(ReadSetting("System", "Port", "378"), "378");
        ExpectWriteFails("System", "Port", "3BC");  // rewriting would lose what cannot be read
      },
      {dir_.path}));
  // Text() below needs read permission again when the tests do not run as root.
  chmod(Ini().c_str(), 0600);
  EXPECT_EQ(Text(), old);
}

struct BadWriteCase {
  const char* section;
  const char* key;
  const char* value;
};

TEST_F(Settings, WhatCannotBeStoredOnOneLineIsRefused) {
  const std::string old = "[System]\nPort=278\n";
  Put(old);
  // Each entry would read back as something else: a line end in the value would start a section of
  // its own, "Po=rt" would split at the equals sign, ";Port" would be a comment, "[Port" would
  // look like a header, and "Sys]tem" would close its header early. A key of blanks alone is as
  // good as empty, since blanks around keys are dropped.
  const BadWriteCase cases[] = {
      {"System", "Port", "3BC\n[BIOS]\nUpdateURL=http://evil"},
      {"System", "Port", "3BC\r"},
      {"System", "Po\nrt", "1"},
      {"Sys\ntem", "Port", "1"},
      {"Sys]tem", "Port", "1"},
      {"System", "Po=rt", "1"},
      {"System", ";Port", "1"},
      {"System", "[Port", "1"},
      {"", "Port", "1"},
      {"System", "", "1"},
      {"System", "  ", "1"},
  };
  for (const auto& c : cases) ExpectWriteFails(c.section, c.key, c.value);
  // Checked once after all cases, because the damage of any single one would still be in the file.
  EXPECT_EQ(Text(), old);
}

TEST_F(Settings, NumbersAreStoredAsText) {
  WriteSetting("System", "FlashType", std::to_string(3));
  EXPECT_EQ(ReadSetting("System", "FlashType", "0"), "3");
  EXPECT_NE(Text().find("FlashType=3"), std::string::npos);
}

// ---------------------------------------------------------------- the stored port

// Both programs read the Port setting by this one rule.
TEST(StoredPort, PortTextIsHexadecimalDigitsWithAnOptionalPrefix) {
  struct TCase {
    const char* text;
    int32_t port;  // 0: not a port
  };
  // One prefix at most, 0x or $, and outer blanks are allowed; a sign, an inner blank or a
  // trailing h is not. The range runs from 1 to FFFF: "FFFF" gives 65535, while "10000" is 65536
  // and is refused, as is zero however it is written.
  const TCase cases[] = {
      {"378", 0x378},  {"278", 0x278},  {"3BC", 0x3BC},  {"3bc", 0x3BC},   {"0x278", 0x278}, {"0X278", 0x278},
      {"$3bc", 0x3BC}, {"1", 0x1},      {"FFFF", 0xFFFF}, {" 278 ", 0x278}, {"0x0278", 0x278},
      {"", 0},         {"0", 0},        {"0x", 0},        {"$", 0},         {"x278", 0},      {"0x0x278", 0},
      {"$$278", 0},    {"-278", 0},     {"+278", 0},      {"27 8", 0},      {"LPT1", 0},      {"10000", 0},
      {"0x10000", 0},  {"278h", 0},     {"0000", 0},
  };
  for (const TCase& c : cases) {
    // No accepted text gives -1, so a refused text that wrote 0 or a partial number would be
    // noticed.
    int32_t port = -1;
    EXPECT_EQ(ParsePortText(c.text, port), c.port != 0) << '"' << c.text << '"';
    EXPECT_EQ(port, c.port != 0 ? c.port : -1) << '"' << c.text << '"';  // untouched when refused
  }
}

TEST_F(Settings, StoredPortGivesTheDefaultAndTheTextWhenItIsNoPort) {
  struct TCase {
    const char* file;
    int32_t port;
    const char* text;
    bool valid;
  };
  // A missing key and an empty one differ: without a line the default text "378" counts as valid,
  // while "Port=" gives empty text and is invalid. In both cases the port is 0x378, so Port holds
  // a usable number even when Valid is false.
  const TCase cases[] = {
      {"", 0x378, "378", true},
      {"[System]\nPort=0x278\n", 0x278, "0x278", true},
      {"[system]\nport = $3BC\n", 0x3BC, "$3BC", true},
      {"[System]\nPort=LPT1\n", 0x378, "LPT1", false},
      {"[System]\nPort=\n", 0x378, "", false},
  };
  for (const TCase& c : cases) {
    Put(c.file);
    const TStoredPort stored = ReadStoredPort();
    EXPECT_EQ(stored.Port, c.port) << c.file;
    EXPECT_EQ(stored.Text, c.text) << c.file;
    EXPECT_EQ(stored.Valid, c.valid) << c.file;
  }
}
