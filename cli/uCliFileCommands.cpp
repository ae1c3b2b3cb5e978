// SPDX-License-Identifier: GPL-3.0-or-later
// The commands that work on files only: info and the dictionary.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/uAbort.h"
#include "base/uFormat.h"
#include "base/uProgramDir.h"
#include "bios_id/uBiosDictionary.h"
#include "net/uDictionaryUpdate.h"
#include "cli/uCliCommands.h"
#include "cli/uCliBankNames.h"
#include "cli/uCliDictionaryFile.h"
#include "cli/uCliImageFile.h"
#include "cli/uCliInterrupt.h"
#include "cli/uCliJson.h"
#include "cli/uCliOutput.h"
#include "cli/uCliSession.h"
#include "bios_id/uMD5.h"
#include "image/uBankPlacement.h"
#include "image/uFlashAldra.h"

namespace aldrabm {

namespace {

// " (description)" of a digest the dictionary knows, else "".
std::string DescribedDigest(const TBiosDictionary& dictionary, const std::string& digest) {
  // The answer for an unlisted digest becomes an empty string, so that a caller can put the result
  // straight after any digest without a test of its own.
  const std::string d = dictionary.Lookup(digest);
  return d == kUnknownDescription ? std::string() : " (" + TerminalText(d) + ")";
}

// One bank as info shows it. The rows are gathered before anything is printed, so that the JSON
// and the table give the same values. The texts are kept raw here and escaped on output, by
// JsonString or TerminalText.
struct TBankRow {
  int bank;
  int slots;
  std::string numbers;
  std::string sizeClass;
  long long size;
  std::string md5;
  std::string description;
  std::string file;
};

// Lower-case 32-digit digest text from what the user typed (0x allowed).
std::string NormalisedDigest(const std::string& text) {
  std::string digits = text;
  // The prefix goes only when something follows it: 34 typed characters with 0x become the 32
  // digits, while a bare "0x" stays and fails the length test below.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
  // The length is what refuses an empty text, since all_of is true for no characters. The cast
  // matters because isxdigit is undefined for a negative char.
  bool hex = digits.size() == 32 &&
             std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  if (!hex) throw EAldraError("Not an MD5 digest (32 hexadecimal digits): " + text, fkUsage);
  // One case for all, so that a digest typed in capitals names the same entry as one typed in
  // small letters.
  std::transform(digits.begin(), digits.end(), digits.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return digits;
}

}  // namespace

// Rows are built from the banks the image was split into, then printed as JSON or as a table. A
// file that is not in the boards' format is still a success, with a warning.
int CommandInfo(TCliSession& session) {
  const TCliOptions& o = session.Options();
  TBiosDictionary dictionary;
  LoadDictionaryFile(dictionary, ExistingDictionaryPath(o));
  // The capacity of --board comes from its driver's constants; no port access.
  TFlashImage image;
  image.Flasher = session.FixedBoard();
  const TCliImage file = OpenCliImage(o, image);
  // A small image: the digest of the file as it is, besides that of the bank
  // it fills (a dictionary may list either).
  std::string fileMd5, bankMd5;
  // A fill note marks a small image: decoded is the file as given, bytes the bank filled from it.
  // Otherwise both digests stay empty, and the later tests of fileMd5 rely on that. With --json
  // this line is left out, because stdout must hold the array alone; the digests go into the first
  // object instead.
  if (!file.fillNote.empty()) {
    fileMd5 = Md5Hex(file.decoded.data(), file.decoded.size());
    bankMd5 = Md5Hex(file.bytes.data(), file.bytes.size());
    if (!o.json)
      std::printf("%s: %s; MD5 of the file %s%s, of the filled bank %s%s\n",
                  TerminalText(ImageInputName(o.file)).c_str(),
                  file.fillNote.c_str(), fileMd5.c_str(), DescribedDigest(dictionary, fileMd5).c_str(),
                  bankMd5.c_str(), DescribedDigest(dictionary, bankMd5).c_str());
  }
  // The image rules load a file without the boards' start signature (a BIOS
  // build of another format) as empty banks; the user is told so, as the
  // desktop program tells it in its status line.
  std::string warning;
  // The bank count is tested before bank 0 is asked for. The text goes to stderr in both modes, so
  // it never mixes with the list on stdout, and is kept for the JSON objects.
  if (!file.bytes.empty() && image.BankCount() > 0 && image.GetBank(0).IsEmpty()) {
    warning = ImageInputName(o.file) +
              " holds no image in the boards' format (no image start signature); its banks are shown empty.";
    std::fprintf(stderr, "%s\n", TerminalText(warning).c_str());
  }
  std::vector<TBankRow> rows;
  for (int i = 0; i < image.BankCount(); ++i) {
    TFlashBank& bank = image.GetBank(i);
    TBankRow row;
    row.bank = bank.BankNumber();
    row.slots = TFlashImage::SlotsOfClass(bank.SizeClass());
    row.numbers = BankNumbers(row.bank, row.slots);
    row.sizeClass = ClassName(bank.SizeClass());
    row.size = static_cast<long long>(bank.Data.Size());
    row.md5 = bank.GetDigest();
    // First what the dictionary says of the bank's own digest. For bank index 0 of a small image
    // this is replaced when that digest is unknown and the file's is known; a name for the bank
    // itself wins over one for the file.
    row.description = bank.GetDescription(dictionary);
    // The filled bank is the small image: named by the file's digest when
    // the dictionary knows only that one.
    if (i == 0 && !fileMd5.empty() && !bank.IsEmpty() && dictionary.Lookup(row.md5) == kUnknownDescription &&
        dictionary.Lookup(fileMd5) != kUnknownDescription)
      row.description = dictionary.Lookup(fileMd5);
    row.file = bank.FileName;
    rows.push_back(std::move(row));
  }
  if (o.json) {
    std::string out = "[";
    for (size_t i = 0; i < rows.size(); ++i) {
      const TBankRow& r = rows[i];
      // The separator goes before each object but the first, so two rows give "[", an object, a
      // comma, an object and "]" with no trailing comma, which JSON forbids.
      out += i ? ",\n " : "\n ";
      // The last %s takes the optional members. Each brings its own leading comma, so an empty
      // string still leaves a valid object. The warning is repeated in every object, the fill
      // digests stand in the first only.
      out += Format("{\"bank\": %d, \"slots\": %d, \"class\": %s, \"size\": %d, \"md5\": %s, \"description\": %s, "
                    "\"file\": %s%s}",
                    {r.bank, r.slots, JsonString(r.sizeClass), r.size, JsonString(r.md5), JsonString(r.description),
                     JsonString(r.file),
                     (warning.empty() ? std::string() : ", \"warning\": " + JsonString(warning)) +
                         (i == 0 && !fileMd5.empty()
                              ? ", \"file_md5\": " + JsonString(fileMd5) + ", \"filled_md5\": " + JsonString(bankMd5) +
                                    ", \"fill\": " + JsonString(file.fillNote)
                              : std::string())});
    }
    // No rows give "[]" on one line.
    out += rows.empty() ? "]" : "\n]";
    std::printf("%s\n", out.c_str());
    return ecSuccess;
  }
  std::vector<std::vector<std::string>> table;
  for (const TBankRow& r : rows)
    table.push_back({r.numbers, r.sizeClass, FormatThousands(r.size), r.md5.empty() ? "-" : r.md5,
                     TerminalText(r.description), TerminalText(r.file)});
  PrintTable({"Bank", "Class", "Size", "MD5", "Description", "File"}, table);
  return ecSuccess;
}

// Lists the entries in the order the dictionary holds them, as a JSON array or as one line each:
// digest, two blanks, description.
int CommandDictList(TCliSession& session) {
  const TCliOptions& o = session.Options();
  TBiosDictionary dictionary;
  LoadDictionaryFile(dictionary, ExistingDictionaryPath(o));
  const TDictionaryEntries& entries = dictionary.Entries();
  if (o.json) {
    std::string out = "[";
    size_t i = 0;
    for (const TDictionaryEntry& e : entries) {
      // The old value of i is tested, so only the first entry goes without a comma.
      out += i++ ? ",\n " : "\n ";
      out += "{\"md5\": " + JsonString(e.Digest) + ", \"description\": " + JsonString(e.Description) + "}";
    }
    out += entries.Empty() ? "]" : "\n]";
    std::printf("%s\n", out.c_str());
    return ecSuccess;
  }
  for (const TDictionaryEntry& e : entries)
    std::printf("%s  %s\n", TerminalText(e.Digest).c_str(), TerminalText(e.Description).c_str());
  return ecSuccess;
}

// Digest and text are checked before the dictionary is opened, so refused input leaves the file
// alone. The file is written only if the entry really changed.
int CommandDictSet(TCliSession& session) {
  const TCliOptions& o = session.Options();
  std::string digest = NormalisedDigest(o.digest);
  if (o.text.find_first_of("\r\n") != std::string::npos)
    throw EAldraError("A description is one line: it cannot hold a line break", fkUsage);
  std::string path = DictionaryPath(o);
  // This comes before the load and the save, so that an objection raised here stops the command
  // while the file is still as it was.
  CheckDictionaryBeforeEdit(path, o.force);
  TBiosDictionary dictionary;
  dictionary.LoadFromFile(path);
  dictionary.SetDescription(digest, o.text);
  // Modified is still false when SetDescription changed nothing, and then the file is not
  // rewritten.
  if (!dictionary.Modified) {
    std::printf("%s: unchanged\n", digest.c_str());
    return ecSuccess;
  }
  dictionary.SaveToFile(path);
  // An empty description is how an entry is removed, hence the other wording.
  if (o.text.empty())
    std::printf("%s: removed from %s\n", digest.c_str(), TerminalText(path).c_str());
  else
    std::printf("%s = %s (saved in %s)\n", digest.c_str(), TerminalText(o.text).c_str(), TerminalText(path).c_str());
  return ecSuccess;
}

// Downloads into a copy of the entries and puts them back only after the whole update succeeded,
// so a failed or stopped download changes neither the dictionary nor its file.
int CommandDictUpdate(TCliSession& session) {
  const TCliOptions& o = session.Options();
  const std::string path = DictionaryPath(o);
  CheckDictionaryBeforeEdit(path, o.force);
  TBiosDictionary dictionary;
  dictionary.LoadFromFile(path);
  TDictionaryEntries entries = dictionary.Entries();
  const std::string url = o.url.empty() ? DictionaryUpdateURL() : o.url;
  std::string detail;
  // Has no value until UpdateDictionary returns; both ways out of the handler throw, so it is not
  // read unset.
  size_t added;
  THttpGetOptions options;
  // Lets Ctrl+C end the download: the transfer asks this function whether to stop.
  options.Stop = [] { return InterruptRequested(); };
  try {
    added = UpdateDictionary(entries, url, options, &detail);
  } catch (const EAldraError&) {
    // A stop arrives here as an ordinary failure, so the interrupt flag tells the two apart. It is
    // cleared because the stop is dealt with, and fkStopped stands for exit code 4 instead of the
    // general 1.
    if (InterruptRequested()) {
      ClearInterrupt();
      throw ECliExit(fkStopped, "Stopped by the user; the dictionary is unchanged.");
    }
    // The box text of the desktop program, with what went wrong for the log.
    throw EAldraError(std::string(kUpdateFailureMessage) + (detail.empty() ? "" : " (" + detail + ")"));
  }
  // With nothing new the file is not written. Otherwise the merged copy replaces the entries
  // before the save.
  if (added > 0) {
    dictionary.SetEntries(entries);
    dictionary.Modified = true;
    dictionary.SaveToFile(path);
  }
  std::printf("%zu %s added from %s\n", added, added == 1 ? "entry" : "entries", TerminalText(url).c_str());
  return ecSuccess;
}

}  // namespace aldrabm
