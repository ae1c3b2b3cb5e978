// SPDX-License-Identifier: GPL-3.0-or-later
// Merging a downloaded dictionary, and the update against a local server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "http_test_server.h"
#include "image/uSettings.h"
#include "net/uDictionaryUpdate.h"
#include "tests/support/env_scope.h"

using namespace aldrabm;
using aldrabm::test::ClosedPort;
using aldrabm::test::THttpAnswer;
using aldrabm::test::TTestHttpServer;

namespace {

const std::string kD1 = "0123456789abcdef0123456789abcdef";
const std::string kD2 = "fedcba9876543210fedcba9876543210";
// kD3 sorts before kD1, so a list that comes back as kD1, kD2, kD3, kD4 proves insertion order,
// not sorted order.
const std::string kD3 = "00112233445566778899aabbccddeeff";
const std::string kD4 = "ffeeddccbbaa99887766554433221100";

// Copying into a vector lets a test compare digests, descriptions and order in a single check.
std::vector<TDictionaryEntry> Listed(const TDictionaryEntries& entries) {
  return std::vector<TDictionaryEntry>(entries.begin(), entries.end());
}

// Each call builds a new list, so a test can change one copy and compare it with another that was
// never touched.
TDictionaryEntries Local() {
  TDictionaryEntries e;
  e.Set(kD1, "Local one");
  e.Set(kD2, "Local two");
  return e;
}

THttpGetOptions ShortTimeout() {
  THttpGetOptions o;
  // In milliseconds; this bounds how long the server that never answers can hold up a test.
  o.TimeoutMs = 1500;
  return o;
}

// ALDRABM_HOME pointed at a fresh folder for the settings file.
using ScopedHome = aldrabm::test::TFilesFolderScope;

}  // namespace

TEST(MergeDictionaryText, AddsOnlyNewDigestsAndKeepsLocalDescriptions) {
  TDictionaryEntries entries = Local();
  const std::string text =
      "Rom = \"Server one\",0x" + kD1 + "\r\n"                       // present: local wins
      "Rom = \"Server three\",0x" + kD3 + "\r\n"                     // new
      "Rom = \"Server two\",0X" + std::string("FEDCBA9876543210FEDCBA9876543210") + "\r\n"  // present, other case
      "Rom = \"Server four\",0x" + kD4 + "\n"                        // new, LF only
      "Rom = \"Server three again\",0x" + kD3 + "\r";                // now present
  // The count is of entries added, not of lines accepted: all five lines are well formed, but kD1
  // and kD2 were there before and the second kD3 line meets the entry added by the first.
  EXPECT_EQ(MergeDictionaryText(text, entries), 2u);
  EXPECT_EQ(Listed(entries), (std::vector<TDictionaryEntry>{
                                 {kD1, "Local one"}, {kD2, "Local two"}, {kD3, "Server three"}, {kD4, "Server four"}}));
}

TEST(MergeDictionaryText, LinesTheLineRuleRejectsAreSkipped) {
  TDictionaryEntries entries;
  const std::string text =
      "[BIOS]\r\n"
      "\r\n"
      "Rom = Award, 440BX,0x" + kD1 + "\r\n"          // four fields
      "just text\r\n"
      "Rom = \"Kept\",0x" + kD2 + "\r\n"
      "Rom = \"No digest\",0x\r\n"                    // three fields, no digest characters
      "Rom = \"Desc\"\r\n"                            // two fields
      "Other = 'Quoted, with comma',0x" + kD3 + "\r\n";  // first field not examined; quotes kept
  EXPECT_EQ(MergeDictionaryText(text, entries), 2u);
  // Double quotes are stripped and single quotes stay, yet both keep a comma from splitting the
  // description; the unquoted comma in the Award line makes a fourth field.
  EXPECT_EQ(Listed(entries), (std::vector<TDictionaryEntry>{{kD2, "Kept"}, {kD3, "'Quoted, with comma'"}}));
}

TEST(MergeDictionaryText, MarkupIsKeptAsCharacters) {
  TDictionaryEntries entries;
  // The text has no line break at its end, so this also covers a last line that is not terminated.
  // The second equals sign, inside the quotes, must not cut the description.
  EXPECT_EQ(MergeDictionaryText("Rom = \"<b>x</b> <img src=a.png>\",0x" + kD1, entries), 1u);
  EXPECT_EQ(entries[0].Description, "<b>x</b> <img src=a.png>");
}

TEST(UpdateDictionary, CompleteAnswerIsMerged) {
  TTestHttpServer server(THttpAnswer::Complete,
                         "Rom = \"Server one\",0x" + kD1 + "\r\nRom = \"Server three\",0x" + kD3 + "\r\n");
  TDictionaryEntries entries = Local();
  EXPECT_EQ(UpdateDictionary(entries, server.Url(), ShortTimeout()), 1u);
  EXPECT_EQ(Listed(entries),
            (std::vector<TDictionaryEntry>{{kD1, "Local one"}, {kD2, "Local two"}, {kD3, "Server three"}}));
}

TEST(UpdateDictionary, EveryFailureIsTheOneErrorAndChangesNothing) {
  const std::string body = "Rom = \"Server three\",0x" + kD3 + "\r\n";
  TTestHttpServer noLength(THttpAnswer::NoContentLength, body);
  TTestHttpServer shortBody(THttpAnswer::ShortBody, body);
  TTestHttpServer silent(THttpAnswer::Silent, body);
  // The last two need no test server: a port with no listener, and an https address that names no
  // port and so means 443.
  const std::string urls[] = {noLength.Url(), shortBody.Url(), silent.Url(),
                              "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/md5/bios.ini",
                              "https://127.0.0.1/md5/bios.ini"};
  for (const std::string& url : urls) {
    // Renewed for each address, so a change made by one failure cannot carry over into the next
    // check.
    TDictionaryEntries entries = Local();
    std::string detail;
    try {
      UpdateDictionary(entries, url, ShortTimeout(), &detail);
      // Reached only when nothing was thrown; it records the failure without leaving the loop, so
      // the remaining addresses are still tried.
      ADD_FAILURE() << "no error for " << url;
    } catch (const EAldraError& e) {
      // The message is the same for each cause; what tells them apart goes into the detail string.
      EXPECT_STREQ(e.what(), "Could not retrieve BIOS description file from server.");
    }
    // The string belongs to the caller and is passed by pointer, so its text outlives the
    // exception.
    EXPECT_FALSE(detail.empty()) << url;
    EXPECT_EQ(entries, Local()) << url;
  }
}

TEST(DictionaryUpdateURL, ReadAnewFromTheSettingsEachTime) {
  // Must come before the first read or write of a setting, which would otherwise use the settings
  // of whoever runs the test.
  ScopedHome home;
  EXPECT_EQ(DictionaryUpdateURL(), kDefaultUpdateURL);
  WriteSetting("BIOS", "UpdateURL", "http://127.0.0.1:1/a.ini");
  EXPECT_EQ(DictionaryUpdateURL(), "http://127.0.0.1:1/a.ini");
  // A second write after a read catches an address that was cached on first use.
  WriteSetting("BIOS", "UpdateURL", "http://127.0.0.1:2/b.ini");
  EXPECT_EQ(DictionaryUpdateURL(), "http://127.0.0.1:2/b.ini");
}
