// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "bios_id_test_util.h"
#include "bios_id/uBiosDictionary.h"

using namespace aldrabm;
using aldrabm::test::TempDir;

namespace {

const std::string kD1 = "0123456789abcdef0123456789abcdef";
const std::string kD2 = "fedcba9876543210fedcba9876543210";
const std::string kD3 = "00112233445566778899aabbccddeeff";

struct LineCase {
  const char* line;
  bool accepted;
  const char* digest;
  const char* description;
};

std::vector<TDictionaryEntry> Listed(const TDictionaryEntries& entries) {
  return std::vector<TDictionaryEntry>(entries.begin(), entries.end());
}

std::string DigestOf(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016x%016x", static_cast<unsigned>(i) * 2654435761u, static_cast<unsigned>(i));
  return buf;
}

}  // namespace

TEST(DictionaryLine, LineRule) {
  const LineCase cases[] = {
      // The written form.
      {"Rom = \"Award BIOS 4.51PG\",0x0123456789abcdef0123456789abcdef", true, "0123456789abcdef0123456789abcdef",
       "Award BIOS 4.51PG"},
      // Commas and equals signs inside the quotes do not split.
      {"Rom = \"Award, v=4.51, a=b\",0x0123456789abcdef0123456789abcdef", true, "0123456789abcdef0123456789abcdef",
       "Award, v=4.51, a=b"},
      // Blanks after the comma, upper-case digest stored in lower case.
      {"Rom = \"X\",   0x0123456789ABCDEF0123456789ABCDEF", true, "0123456789abcdef0123456789abcdef", "X"},
      {"Rom = \"X\",0XABCDEF", true, "abcdef", "X"},
      // Another first word, or none that looks like one.
      {"Bios = \"Y\",0xabcd", true, "abcd", "Y"},
      {"\"a,b\" = \"Y\",0xabcd", true, "abcd", "Y"},
      // Lines with other than three fields.
      {"", false, "", ""},
      {"   ", false, "", ""},
      {"[BIOS]", false, "", ""},
      {"Rom = \"X\"", false, "", ""},
      {"Rom = Award, v4.51,0xabcd", false, "", ""},
      {"Rom = \"X\",0xabcd,extra", false, "", ""},
      {"Rom = \"unterminated,0xabcd", false, "", ""},
      // Any two characters count as the prefix.
      {"Rom = \"X\",ZZabcd", true, "abcd", "X"},
      {"Rom = \"X\",abcd", true, "cd", "X"},
      {"Rom = \"X\",0x", true, "", "X"},
      // Cut to 32 digest characters.
      {"Rom = \"X\",0x0123456789abcdef0123456789abcdefEXTRA", true, "0123456789abcdef0123456789abcdef", "X"},
      // Two double quotes with nothing between them are taken as they stand.
      {"Rom = \"\",0xabcd", true, "abcd", "\"\""},
      // A doubled double quote stands for one.
      {"Rom = \"5\"\" floppy, \"\"A\"\"\",0xabcd", true, "abcd", "5\" floppy, \"A\""},
      // An undoubled one ends the description, or, when it leaves a quote open,
      // swallows the digest.
      {"Rom = \"Board \"A\" rev\",0xabcd", true, "abcd", "Board "},
      {"Rom = \"5\" floppy\",0xabcd", false, "", ""},
      // Unquoted descriptions are taken whole, trailing blanks included.
      {"Rom = Award BIOS  ,0xabcd", true, "abcd", "Award BIOS  "},
      {"Rom = 'a,b',0xabcd", true, "abcd", "'a,b'"},
      // Text after the closing quote is dropped; blanks before a field are skipped.
      {"Rom =    \"X\" tail ,0xabcd", true, "abcd", "X"},
      // Empty fields do not count; an equals sign separates like a comma.
      {",,Rom,, \"X\",,0xabcd,,", true, "abcd", "X"},
      {"Rom=\"X\"=0xabcd", true, "abcd", "X"},
      // Trailing blanks belong to the digest field and survive the cut when short.
      {"Rom = \"X\",0xab  ", true, "ab  ", "X"},
      // An apostrophe opens a quoted stretch outside double quotes.
      {"Rom = O'Neil,0xab", false, "", ""},
      {"Rom = \"O'Neil, Inc.\",0xab", true, "ab", "O'Neil, Inc."},
  };
  for (const auto& c : cases) {
    std::string digest = "unchanged", description = "unchanged";
    bool accepted = ParseDictionaryLine(c.line, digest, description);
    EXPECT_EQ(accepted, c.accepted) << c.line;
    if (accepted && c.accepted) {
      EXPECT_EQ(digest, c.digest) << c.line;
      EXPECT_EQ(description, c.description) << c.line;
    }
  }
}

TEST(DictionaryLine, FormatDoublesEmbeddedDoubleQuotes) {
  EXPECT_EQ(FormatDictionaryLine(kD1, "Award BIOS 4.51PG"),
            "Rom = \"Award BIOS 4.51PG\"," "0x" + kD1);
  EXPECT_EQ(FormatDictionaryLine(kD1, "5\" floppy \"A\""), "Rom = \"5\"\" floppy \"\"A\"\"\",0x" + kD1);
  EXPECT_EQ(FormatDictionaryLine(kD1, ""), "Rom = \"\",0x" + kD1);
}

TEST(DictionaryLine, EveryDescriptionRoundTrips) {
  std::mt19937 gen(42);
  const std::string alphabet = "ab ,=\"'\\x;[]";
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1), length(1, 24);
  for (int round = 0; round < 5000; ++round) {
    std::string description;
    for (size_t n = length(gen); n > 0; --n) description += alphabet[pick(gen)];
    std::string digest, read;
    ASSERT_TRUE(ParseDictionaryLine(FormatDictionaryLine(kD2, description), digest, read)) << description;
    EXPECT_EQ(read, description);
    EXPECT_EQ(digest, kD2);
  }
}

TEST(DictionaryEntries, OrderedCaseInsensitiveList) {
  TDictionaryEntries entries;
  EXPECT_TRUE(entries.Empty());
  EXPECT_TRUE(entries.Set(kD1, "one"));
  EXPECT_TRUE(entries.Set("ABCD", "two"));
  EXPECT_TRUE(entries.Set(kD3, "three"));
  EXPECT_EQ(entries.Count(), 3u);
  EXPECT_EQ(entries.IndexOf("abcd"), 1u);
  EXPECT_EQ(entries.IndexOf("AbCd"), 1u);
  EXPECT_EQ(entries.IndexOf("nothing"), TDictionaryEntries::npos);
  EXPECT_EQ(entries.Find("nothing"), nullptr);
  ASSERT_NE(entries.Find("ABCD"), nullptr);
  EXPECT_EQ(entries.Find("ABCD")->Description, "two");

  // Setting again replaces in place; the digest takes the new spelling.
  EXPECT_FALSE(entries.Set("ABCD", "two"));
  EXPECT_TRUE(entries.Set("abcd", "TWO"));
  EXPECT_EQ(Listed(entries), (std::vector<TDictionaryEntry>{{kD1, "one"}, {"abcd", "TWO"}, {kD3, "three"}}));

  // A copy is independent and equal until changed.
  TDictionaryEntries copy = entries;
  EXPECT_TRUE(copy == entries);
  EXPECT_TRUE(copy.Remove("ABCD"));
  EXPECT_FALSE(copy.Remove("ABCD"));
  EXPECT_FALSE(copy == entries);
  EXPECT_EQ(entries.Count(), 3u);
  // Positions after a removed entry move down and are still found.
  EXPECT_EQ(copy.IndexOf(kD3), 1u);
  EXPECT_EQ(copy[1].Description, "three");
  EXPECT_TRUE(copy.Set("new", "four"));
  EXPECT_EQ(copy.IndexOf("NEW"), 2u);

  // Equality looks at order and spelling.
  TDictionaryEntries a, b;
  a.Set("x", "1");
  a.Set("y", "2");
  b.Set("y", "2");
  b.Set("x", "1");
  EXPECT_FALSE(a == b);
  b.Clear();
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.IndexOf("x"), TDictionaryEntries::npos);
}

TEST(BiosDictionary, CreatedEmpty) {
  TBiosDictionary dictionary;
  EXPECT_TRUE(dictionary.Entries().Empty());
  EXPECT_FALSE(dictionary.Modified);
  EXPECT_EQ(dictionary.Lookup(kD1), "<Unknown>");
}

TEST(BiosDictionary, LoadReadsTheLinesTheRuleAccepts) {
  TempDir dir;
  const std::string file = dir.File("bios.ini");
  AtomicWriteFile(file,
            "[BIOS]\r\n"
            "\r\n"
            "Rom = \"Award, v=4.51\",0x" + kD1 + "\r\n"
            "Rom = Award, v4.51,0x" + kD3 + "\r\n"          // four fields: skipped
            "Bios = \"Second\",  0x" + "FEDCBA9876543210FEDCBA9876543210" + "\n"
            "Rom = \"Old\",0x" + kD3 + "\r"
            "Rom = \"\",0xabcd\r\n"
            "Rom = \"New\",0x" + kD3);                     // last line without a line end
  TBiosDictionary dictionary;
  dictionary.LoadFromFile(file);
  EXPECT_EQ(Listed(dictionary.Entries()),
            (std::vector<TDictionaryEntry>{{kD1, "Award, v=4.51"}, {kD2, "Second"}, {kD3, "New"}, {"abcd", "\"\""}}));
  EXPECT_FALSE(dictionary.Modified);
  EXPECT_EQ(dictionary.Lookup(kD2), "Second");
}

// A byte that is no text costs its own line only: every other line is read,
// and the load tells which lines it left out, for the programs' warning.
// A NUL spoils its own line only, with a warning naming it. Bytes that are
// not UTF-8 spoil nothing: a dictionary written by hand in Latin-1 is read
// as it stands, as it always was.
TEST(BiosDictionary, LineThatIsNoTextIsLeftOutAndTheOthersAreRead) {
  TempDir dir;
  const std::string file = dir.File("bios.ini");
  const std::string lines[] = {
      "Rom = \"Award \xc3\xa9t\xc3\xa9\",0x" + kD1,          // UTF-8: read
      "Rom = \"Caf\xe9\",0x" + kD2,                           // Latin-1: read as it stands
      std::string("; a \0 comment", 13),                       // no entry, a NUL: counted
      std::string("Rom = \"Nul\0here\",0x", 19) + kD3,        // a NUL: left out
      "Rom = \"Overlong \xc0\xaf\",0x" + DigestOf(4),          // not UTF-8: read
      std::string("Rom = \"Z\0\",0x", 13) + DigestOf(5),      // a NUL: left out
      "Rom = \"Last\",0x" + DigestOf(6),                        // read
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  AtomicWriteFile(file, text);
  TBiosDictionary dictionary;
  dictionary.LoadFromFile(file);
  EXPECT_EQ(Listed(dictionary.Entries()),
            (std::vector<TDictionaryEntry>{{kD1, "Award \xc3\xa9t\xc3\xa9"},
                                           {kD2, "Caf\xe9"},
                                           {DigestOf(4), "Overlong \xc0\xaf"},
                                           {DigestOf(6), "Last"}}));
  EXPECT_EQ(dictionary.Unread().count, 3u);
  EXPECT_EQ(dictionary.Unread().firstNumber, 3u);
  EXPECT_EQ(dictionary.Unread().first, lines[2]);
  EXPECT_FALSE(dictionary.Modified);
  EXPECT_EQ(dictionary.UnreadWarning(file),
            "The dictionary \"" + file + "\" cannot be read whole: line 3 and 2 more lines holding a NUL, which no "
            "text holds, are left out. Line 3: ; a \\x00 comment"
            "\r\nThe names on its other lines are used. Saving the dictionary leaves out what was left out here.");

  // One such line is said as one; a clean file, or none, leaves nothing to say.
  AtomicWriteFile(file, "Rom = \"A\\B \x01\",0x" + kD1 + "\r\n" + std::string("Rom = \"\0\",0x", 12) + kD2 + "\r\n");
  dictionary.LoadFromFile(file);
  EXPECT_EQ(Listed(dictionary.Entries()), (std::vector<TDictionaryEntry>{{kD1, "A\\B \x01"}}));
  EXPECT_EQ(dictionary.UnreadWarning(file),
            "The dictionary \"" + file + "\" cannot be read whole: line 2 holding a NUL, which no text holds, is "
            "left out. Line 2: Rom = \"\\x00\",0x" + kD2 +
            "\r\nThe names on its other lines are used. Saving the dictionary leaves out what was left out here.");
  AtomicWriteFile(file, "Rom = \"A\",0x" + kD1 + "\r\n");
  dictionary.LoadFromFile(file);
  EXPECT_EQ(dictionary.Unread().count, 0u);
  EXPECT_EQ(dictionary.UnreadWarning(file), "");
  dictionary.LoadFromFile(dir.File("none.ini"));
  EXPECT_EQ(dictionary.UnreadWarning(file), "");
}

TEST(BiosDictionary, VisibleLineShowsWhatIsNoTextAsEscapes) {
  const struct {
    std::string line;
    size_t max;
    std::string shown;
    bool text;  // IsTextLine
  } cases[] = {
      {"plain text", 80, "plain text", true},
      {"a\\b", 80, "a\\\\b", true},
      {"tab\there\x7f", 80, "tab\\x09here\\x7F", true},  // control characters are text, shown escaped
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", 80, "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"Caf\xe9", 80, "Caf\\xE9", false},
      {std::string("nul\0", 4), 80, "nul\\x00", false},
      {"\xed\xa0\x80", 80, "\\xED\\xA0\\x80", false},  // a surrogate is no UTF-8
      {"\xc0\xaf", 80, "\\xC0\\xAF", false},            // nor an overlong form
      {"\xf4\x90\x80\x80", 80, "\\xF4\\x90\\x80\\x80", false},  // nor past U+10FFFF
      {"abcdef", 3, "abc...", true},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9...", true},  // cut in characters, not bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VisibleLine(c.line, c.max), c.shown) << c.line;
    EXPECT_EQ(IsTextLine(c.line), c.text) << c.line;
  }
}

TEST(BiosDictionary, RepeatedDigestKeepsFirstPlaceAndLastDescription) {
  TempDir dir;
  const std::string file = dir.File("bios.ini");
  AtomicWriteFile(file, "Rom = \"A\",0x" + kD1 + "\r\nRom = \"B\",0x" + kD2 + "\r\nRom = \"C\",0x" +
                      "0123456789ABCDEF0123456789ABCDEF" + "\r\n");
  TBiosDictionary dictionary;
  dictionary.LoadFromFile(file);
  EXPECT_EQ(Listed(dictionary.Entries()), (std::vector<TDictionaryEntry>{{kD1, "C"}, {kD2, "B"}}));
}

TEST(BiosDictionary, MissingFileLeavesItEmpty) {
  TempDir dir;
  TBiosDictionary dictionary;
  dictionary.SetDescription(kD1, "x");
  ASSERT_TRUE(dictionary.Modified);
  dictionary.LoadFromFile(dir.File("none.ini"));
  EXPECT_TRUE(dictionary.Entries().Empty());
  EXPECT_TRUE(dictionary.Modified);  // not changed by a load
}

TEST(BiosDictionary, SaveWritesTheLineFormWithCrLf) {
  TempDir dir;
  const std::string file = dir.File("bios.ini");
  TBiosDictionary dictionary;
  dictionary.SetDescription(kD1, "Award BIOS 4.51PG");
  dictionary.SetDescription(kD2, "AMI, v=8");
  dictionary.SaveToFile(file);
  EXPECT_FALSE(dictionary.Modified);
  EXPECT_EQ(ReadTextFile(file), "Rom = \"Award BIOS 4.51PG\",0x" + kD1 + "\r\nRom = \"AMI, v=8\",0x" + kD2 + "\r\n");
  // An empty dictionary writes an empty file.
  TBiosDictionary empty;
  empty.SaveToFile(file);
  EXPECT_EQ(ReadTextFile(file), "");
}

TEST(BiosDictionary, FileWithoutQuotesRoundTripsByteForByte) {
  TempDir dir;
  const std::string original =
      "Rom = \"Award Modular BIOS v4.51PG, An Energy Star Ally\",0x" + kD1 + "\r\n" +
      "Rom = \"AMI BIOS (C)1999 = 8.00\",0x" + kD3 + "\r\n" + "Rom = \"O'Neil\",0x" + kD2 + "\r\n";
  AtomicWriteFile(dir.File("a.ini"), original);
  TBiosDictionary dictionary;
  dictionary.LoadFromFile(dir.File("a.ini"));
  ASSERT_EQ(dictionary.Entries().Count(), 3u);
  dictionary.SaveToFile(dir.File("b.ini"));
  EXPECT_EQ(ReadTextFile(dir.File("b.ini")), original);
  TBiosDictionary again;
  again.LoadFromFile(dir.File("b.ini"));
  EXPECT_TRUE(again.Entries() == dictionary.Entries());
}

// The mend: a double quote inside a description is written doubled, so the
// description reads back whole instead of ending at the quote.
TEST(BiosDictionary, DescriptionWithDoubleQuotesRoundTrips) {
  TempDir dir;
  const std::string file = dir.File("bios.ini");
  TBiosDictionary dictionary;
  dictionary.SetDescription(kD1, "Board \"Rev. A\", 5\" bay");
  dictionary.SetDescription(kD2, "\"");
  dictionary.SetDescription(kD3, "plain");
  dictionary.SaveToFile(file);
  EXPECT_EQ(ReadTextFile(file), "Rom = \"Board \"\"Rev. A\"\", 5\"\" bay\",0x" + kD1 + "\r\n" +
                                "Rom = \"\"\"\",0x" + kD2 + "\r\n" + "Rom = \"plain\",0x" + kD3 + "\r\n");
  TBiosDictionary loaded;
  loaded.LoadFromFile(file);
  EXPECT_TRUE(loaded.Entries() == dictionary.Entries());
  EXPECT_EQ(loaded.Lookup(kD1), "Board \"Rev. A\", 5\" bay");
  EXPECT_EQ(loaded.Lookup(kD2), "\"");
  // And saving what was loaded writes the same file again.
  loaded.SaveToFile(dir.File("again.ini"));
  EXPECT_EQ(ReadTextFile(dir.File("again.ini")), ReadTextFile(file));
}

TEST(BiosDictionary, FailedSaveRaisesAndKeepsModified) {
  TempDir dir;
  TBiosDictionary dictionary;
  dictionary.SetDescription(kD1, "x");
  EXPECT_THROW(dictionary.SaveToFile(dir.File("no-such-folder/bios.ini")), EFileError);
  EXPECT_TRUE(dictionary.Modified);
}

TEST(BiosDictionary, LookupIgnoresLetterCase) {
  TBiosDictionary dictionary;
  dictionary.SetDescription(kD1, "Award");
  EXPECT_EQ(dictionary.Lookup("0123456789ABCDEF0123456789ABCDEF"), "Award");
  EXPECT_EQ(dictionary.Lookup(kD1), "Award");
  EXPECT_EQ(dictionary.Lookup(kD2), "<Unknown>");
  EXPECT_EQ(dictionary.Lookup(""), "<Unknown>");
  // An entry with an empty description (only possible through SetEntries) reads as unknown.
  TDictionaryEntries entries;
  entries.Set(kD2, "");
  dictionary.SetEntries(entries);
  EXPECT_EQ(dictionary.Lookup(kD2), "<Unknown>");
}

TEST(BiosDictionary, SetDescription) {
  TBiosDictionary dictionary;
  dictionary.SetDescription(kD1, "one");
  dictionary.SetDescription(kD2, "two");
  EXPECT_TRUE(dictionary.Modified);
  dictionary.Modified = false;

  // The same description, letter case counting: nothing happens.
  dictionary.SetDescription("0123456789ABCDEF0123456789ABCDEF", "one");
  EXPECT_FALSE(dictionary.Modified);
  // Another description replaces in place.
  dictionary.SetDescription(kD1, "One");
  EXPECT_TRUE(dictionary.Modified);
  EXPECT_EQ(dictionary.Entries()[0].Description, "One");
  EXPECT_EQ(dictionary.Entries().Count(), 2u);
  dictionary.Modified = false;

  // An empty description removes the entry.
  dictionary.SetDescription(kD1, "");
  EXPECT_TRUE(dictionary.Modified);
  EXPECT_EQ(Listed(dictionary.Entries()), (std::vector<TDictionaryEntry>{{kD2, "two"}}));
  dictionary.Modified = false;
  // ... and for a digest without entry changes nothing.
  dictionary.SetDescription(kD3, "");
  EXPECT_FALSE(dictionary.Modified);
  EXPECT_EQ(dictionary.Entries().Count(), 1u);
  // A new digest is appended.
  dictionary.SetDescription(kD1, "back");
  EXPECT_EQ(Listed(dictionary.Entries()), (std::vector<TDictionaryEntry>{{kD2, "two"}, {kD1, "back"}}));
}

TEST(BiosDictionary, EntriesReplacedAsAWhole) {
  TBiosDictionary dictionary;
  dictionary.SetDescription(kD1, "one");
  dictionary.Modified = false;
  TDictionaryEntries copy = dictionary.Entries();
  copy.Remove(kD1);
  copy.Set(kD2, "two");
  EXPECT_EQ(dictionary.Lookup(kD1), "one");  // the copy is the editor's own
  dictionary.SetEntries(copy);
  EXPECT_FALSE(dictionary.Modified);  // marking it is the caller's business
  EXPECT_EQ(dictionary.Lookup(kD1), "<Unknown>");
  EXPECT_EQ(dictionary.Lookup(kD2), "two");
  EXPECT_TRUE(dictionary.Entries() == copy);
}

// A hundred thousand entries load, are all found in any letter case and save
// back to the same file. (Their speed and memory are measured in
// bench/bios_id/bench_dictionary.)
TEST(BiosDictionary, HundredThousandEntries) {
  TempDir dir;
  const int kCount = 100000;
  std::string text;
  for (int i = 0; i < kCount; ++i) text += FormatDictionaryLine(DigestOf(i), "BIOS number " + std::to_string(i)) + "\r\n";
  AtomicWriteFile(dir.File("big.ini"), text);

  TBiosDictionary dictionary;
  dictionary.LoadFromFile(dir.File("big.ini"));
  ASSERT_EQ(dictionary.Entries().Count(), static_cast<size_t>(kCount));
  int found = 0;
  for (int i = 0; i < kCount; ++i) {
    std::string digest = DigestOf(i);
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    found += dictionary.Lookup(digest) == "BIOS number " + std::to_string(i);
  }
  EXPECT_EQ(found, kCount);
  dictionary.SaveToFile(dir.File("saved.ini"));
  EXPECT_EQ(ReadTextFile(dir.File("saved.ini")), text);

  // Removing entries from the front moves every later position down.
  TDictionaryEntries entries = dictionary.Entries();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(entries.Remove(DigestOf(i)));
  EXPECT_EQ(entries.Count(), static_cast<size_t>(kCount - 100));
  EXPECT_EQ(entries.IndexOf(DigestOf(kCount - 1)), static_cast<size_t>(kCount - 101));
  EXPECT_EQ(entries.IndexOf(DigestOf(100)), 0u);
  EXPECT_EQ(entries.IndexOf(DigestOf(99)), TDictionaryEntries::npos);
}
