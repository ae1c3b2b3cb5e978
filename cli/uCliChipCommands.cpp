// SPDX-License-Identifier: GPL-3.0-or-later
// The commands that talk to the board: detect, read, write, verify, erase.
#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <set>
#include <vector>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uDataDir.h"
#include "base/uFormat.h"
#include "base/uStreams.h"
#include "chip/uDetectAldra.h"
#include "chip/uProvenRead.h"
#include "chip/uRescueRecord.h"
#include "chip/uSmartWrite.h"
#include "cli/uCliCommands.h"
#include "cli/uCliFraming.h"
#include "cli/uCliHistory.h"
#include "cli/uCliImageFile.h"
#include "cli/uCliJobHost.h"
#include "cli/uCliJson.h"
#include "cli/uCliOutput.h"
#include "cli/uCliRescue.h"
#include "cli/uCliSession.h"
#include "cli/uCliWrite.h"
#include "jobs/uBoardJobs.h"
#include "jobs/uDiff.h"
#include "jobs/uRealPortTime.h"
#include "image/uFlashAldra.h"

namespace aldrabm {

namespace {

// The wall time of a command and, on a virtual board, the time its clock
// says the command takes on a real port, both from the same start.
class TStopwatch {
 public:
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  // "2.104 sec", with " (about 2 min 10 s on a real port)" on a virtual board.
  std::string Text() const { return ElapsedText(Seconds()) + board_.Note(); }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  TBoardClockMark board_ = TBoardClockMark::Now();
};

std::string Address(uint32_t address) { return Format("0x%0.6x", {address}); }

std::string ByteCount(uint64_t n) {
  return FormatThousands(static_cast<long long>(n)) + (n == 1 ? " byte" : " bytes");
}

TReadProof ReadProofOf(const TCliOptions& o) {
  TReadProof proof;
  proof.singlePass = o.singleRead;
  proof.acceptUniform = o.force;
  return proof;
}

// Where the file goes: checks that need no board come first, so a wrong file
// is refused before the port is touched; with a fixed --board every check
// runs before that. Returns false when a placement rule refused the bank.
bool PlaceFile(TCliSession& session, TAldraFlasher* board, const std::vector<uint8_t>& file, TPlacement& placement) {
  const TCliOptions& o = session.Options();
  const std::string name = ImageInputName(o.file);
  bool bank = !o.banks.empty();
  if (!board) {
    CheckFileWithoutBoard(name, file.size(), bank);
    return true;  // the rest once the board is known
  }
  if (!bank) {
    placement = PlaceWholeFlash(name, file, *board);
    return true;
  }
  return PlaceAtBank(name, file, o.banks.front(), *board, placement);
}

// The file and its placement, checked as far as possible before any port
// access, then the board, then the remaining checks.
bool PrepareBoardAndFile(TCliSession& session, TAldraFlasher*& board, TPlacement& placement,
                         std::string& fillNote) {
  // Standard input is read to its end here, before the board is touched.
  TCliImage image = ReadCliImage(session.Options(), !session.Options().banks.empty());
  session.Report().file = session.Options().file;
  fillNote = image.fillNote;
  std::vector<uint8_t> file = std::move(image.bytes);
  TAldraFlasher* fixed = session.FixedBoard();
  if (!PlaceFile(session, fixed, file, placement)) return false;
  board = &session.Board();
  if (!fixed && !PlaceFile(session, board, file, placement)) return false;
  session.Report().address = placement.address;
  session.Report().size = static_cast<uint32_t>(placement.bytes.size());
  return true;
}

void DescribePlacement(TCliSession& session, TAldraFlasher& board, const TPlacement& p, const std::string& fillNote) {
  if (session.Options().quiet) return;
  std::fprintf(stderr, "%s: %s at %s (bank%s %s of the %s)%s%s\n",
               TerminalText(ImageInputName(session.Options().file)).c_str(),
               ByteCount(p.bytes.size()).c_str(), Address(p.address).c_str(),
               p.banks.find(',') == std::string::npos ? "" : "s", p.banks.c_str(), board.GetChipName().c_str(),
               fillNote.empty() ? "" : (", " + fillNote).c_str(),
               p.doubled ? ", a 256 KB image doubled for the board's 512 KB banks" : "");
}

}  // namespace

namespace {

// What a probe reads when every status line floats: nothing answered.
constexpr int32_t kFloatingCode = 0xFFFF;

struct TDetection {
  uint8_t result = 0;
  bool answered = false;  // some probe read a code, not floating lines
  int32_t recorded = 0;   // the device code detection records (LastFlashID)
};

// One detection with the same port traffic as the detector's own, run one
// stage at a time in the detector's own order (ProbeStages), so that the codes
// of the stages that did not match are seen too: "nothing answered" differs
// from "a board answered wrongly".
TDetection DetectNotingAnswers(TAldraFlashDetector& detector) {
  TDetection d;
  const uint8_t model = detector.BoardModel();
  const std::vector<uint8_t> stages = ProbeStages(detector.ProbeOrder());
  if (model != 0 || stages.empty()) {
    d.result = detector.Detect();
    d.recorded = detector.LastFlashID();
    d.answered = model != 0 && d.recorded != kFloatingCode;
    return d;
  }
  // Automatic detection records a code only when a stage matched.
  d.recorded = detector.LastFlashID();
  try {
    for (uint8_t stage : stages) {
      detector.SetBoardModel(stage);
      d.result = detector.Detect();
      d.answered = d.answered || detector.LastFlashID() != kFloatingCode;
      if (d.result != 0) {
        d.recorded = detector.LastFlashID();
        break;
      }
    }
  } catch (...) {
    detector.SetBoardModel(0);
    throw;
  }
  detector.SetBoardModel(0);
  return d;
}

}  // namespace

int CommandDetect(TCliSession& session) {
  // With --json, one object on stdout however detection ends; "detected" only
  // for a board that may be used, and no device code when nothing answered.
  const bool json = session.Options().json;
  TDetection d;
  bool detected = false;
  std::string name;
  // Looked up only for a board that answered: they are writes to it.
  std::vector<TUnfinishedWrite> unfinished;
  auto reportJson = [&] {
    if (!json) return;
    session.Say(Format("{\"detected\": %s, \"board\": %s, \"device_code\": %s, \"unfinished\": %s}",
                       {JsonBool(detected), JsonString(name),
                        d.answered ? JsonString(Format("0x%0.4x", {d.recorded})) : std::string("null"),
                        UnfinishedWritesJson(unfinished)}));
  };
  try {
    session.OpenPort();
    TAldraFlashDetector& detector = session.Detector();
    d = DetectNotingAnswers(detector);
    if (d.result != 2 && d.result != 3) {
      if (json)
        reportJson();
      else
        session.Say("no board detected, last device code " + Format("0x%0.4x", {d.recorded}));
      return ecNoBoard;
    }
    // Detection reads the Aldra Lite quietly; the board's own check does not,
    // so a bad cable shows here instead of in the middle of the next write.
    TAldraFlasher* board = detector.CurrentFlasher();
    board->SetObserver(&session.Observer());
    board->CheckDetected();
    detected = true;
    name = board->GetChipName();
  } catch (...) {
    reportJson();
    throw;
  }
  // Detection is what a user runs first after a run that stopped: the board
  // answering as itself says nothing of what its flash now holds.
  unfinished = CliUnfinishedWrites(session, CurrentRescueBoardKey(static_cast<uint16_t>(session.PortAddress())));
  for (const std::string& line : UnfinishedWriteLines(unfinished, "Warning: ")) session.Note(line);
  if (json)
    reportJson();
  else
    session.Say(name + " detected, device code " + Format("0x%0.4x", {d.recorded}));
  return ecSuccess;
}

int CommandRead(TCliSession& session) {
  // The target is opened first: a folder that cannot take the file is found
  // out before a long read, and nothing replaces the file until the read is
  // complete and proven.
  TImageOutput target(session.Options());
  session.Report().file = session.Options().file;
  TAldraFlasher& board = session.Board();
  TStopwatch watch;
  std::vector<uint8_t> flash;
  auto size = static_cast<uint32_t>(board.FlashSize());
  session.Report().address = 0;
  session.Report().size = size;
  TReadProof proof = ReadProofOf(session.Options());
  proof.status = "Reading flash memory...";
  ChooseFraming(session, board, 0, size);
  const uint32_t reread = ProvenRead(board, 0, size, flash, proof);
  session.Report().Count("bytes", flash.size());
  session.Report().Count("read_again", reread);
  // Only a proven read goes out: a stream cannot be taken back.
  target.Put(flash);
  const std::string done = Format("Finished reading flash memory in %s: %s of the %s to %s, %s read again",
                                  {watch.Text(), ByteCount(flash.size()), board.GetChipName(),
                                   ImageOutputName(session.Options().file), ByteCount(reread)});
  // Standard output carries the image alone.
  if (target.ToStandardOutput()) session.Note(done);
  else session.Say(done);
  return ecSuccess;
}


int CommandWrite(TCliSession& session) {
  RefuseOverRescueFile(session.Options(), session.PortAddress());
  TAldraFlasher* boardPtr = nullptr;
  TPlacement placement;
  std::string fillNote;
  if (!PrepareBoardAndFile(session, boardPtr, placement, fillNote)) return ecError;
  DescribePlacement(session, *boardPtr, placement, fillNote);
  return WritePlacement(session, *boardPtr, placement, "write", session.Options().file);
}

int WritePlacement(TCliSession& session, TAldraFlasher& board, TPlacement& placement, const char* command,
                   const std::string& source) {
  const TCliOptions& o = session.Options();
  TCliJobHost host(session);
  TStopwatch watch;
  std::string why;
  TWriteSettings settings;
  settings.plain = o.plain;
  settings.keepBackup = CliKeepsBackup(session, o.plain, why);
  settings.singleRead = o.singleRead;
  settings.acceptUniform = o.force;
  settings.verifyAfter = !o.noVerify;
  // A spliced write (a bank of a board that erases only the whole chip)
  // keeps the whole flash beside its file.
  settings.rescueFile = CliRescueFileOf(source);
  // Before the board is read: backups kept where another user could swap
  // them or link the index elsewhere would be worse than none.
  if (settings.keepBackup) RequireDataFolder("backups/");
  else host.NoBackup(why);

  TBackupKeeper keeper(host);
  TWriteRecorder recorder(host);
  session.Report().address = placement.address;
  session.Report().size = static_cast<uint32_t>(placement.bytes.size());
  TWriteOutcome outcome = WritePlaced(host, board, placement, settings, keeper, recorder, command, source);
  const uint32_t address = outcome.address;
  const auto count = static_cast<uint32_t>(outcome.image.size());
  // A spliced write covers the whole flash: the report says what was written.
  session.Report().address = address;
  session.Report().size = count;
  session.Report().Count("bytes", count);
  if (outcome.smart) {
    session.Report().Count("units", outcome.counts.units);
    session.Report().Count("units_erased", outcome.counts.unitsErased);
    session.Report().Count("programmed", outcome.counts.programmed);
    session.Report().Count("proven_blank", outcome.counts.provenBlank);
    session.Report().Count("unchanged", outcome.counts.unchanged);
  }
  if (!o.plain && !outcome.changed) {
    // The first read, proven, compared every byte of the range with the file.
    session.Say(Format("The board already holds these %s at %s: nothing erased or programmed",
                       {ByteCount(count), Address(address)}));
    if (!o.noVerify) session.Say("Successfully verified flash memory in " + watch.Text());
    FinishWrite(host, board, outcome, keeper, recorder);
    return ecSuccess;
  }
  std::string done = Format("Successfully flashed memory in %s: %s at %s",
                            {watch.Text(), ByteCount(count), Address(address)});
  if (!o.plain) done += " (" + SmartWriteSummary(board, outcome.counts) + ")";
  session.Say(done);
  if (outcome.counts.framingProvenByWrite)
    session.Status("The bytes written first proved the fast framing on the " + board.GetChipName() +
                 ": the rest of the write used it.");
  if (!o.plain) {
    // The smart write read every byte back after its last change (or found
    // it right in a read no erase of its sector followed): another pass over
    // the range would read nothing new.
    if (!o.noVerify)
      session.Say("Successfully verified flash memory as it was written: every programmed byte read back, every "
                  "erased one read blank, the rest found right before the write");
  } else if (!o.noVerify) {
    TStopwatch verifyWatch;
    VerifyRange(board, outcome.image.data(), address, count);
    session.Say("Successfully verified flash memory in " + verifyWatch.Text());
  }
  FinishWrite(host, board, outcome, keeper, recorder);
  return ecSuccess;
}

namespace {

// What the board holds where the placement goes, read whole in the framing
// the range has proven: a difference is then known in full, not only its
// first byte.
std::vector<uint8_t> ReadPlacedRange(TCliSession& session, TAldraFlasher& board, const TPlacement& p) {
  TCliJobHost host(session);
  return ReadForCompare(host, board, p.bytes.data(), p.address, static_cast<uint32_t>(p.bytes.size()),
                        session.Options().force);
}

void PrintDiffText(TCliSession& session, const std::vector<TDiffRange>& ranges, const TPlacement& p,
                   const std::vector<uint8_t>& actual) {
  std::string text = DiffText(ranges, p.bytes.data(), actual.data(), p.address);
  std::FILE* out = session.ReportsJson() ? stderr : stdout;
  std::fputs(text.c_str(), out);
  std::fflush(out);
}


}  // namespace

int CommandVerify(TCliSession& session) {
  TAldraFlasher* boardPtr = nullptr;
  TPlacement placement;
  std::string fillNote;
  if (!PrepareBoardAndFile(session, boardPtr, placement, fillNote)) return ecError;
  DescribePlacement(session, *boardPtr, placement, fillNote);
  TStopwatch watch;
  const std::vector<uint8_t> actual = ReadPlacedRange(session, *boardPtr, placement);
  const auto count = static_cast<uint32_t>(actual.size());
  const std::vector<TDiffRange> ranges = DiffRanges(placement.bytes.data(), actual.data(), count, placement.address);
  if (ranges.empty()) {
    session.Report().Count("bytes", count);
    session.Report().Count("differing", 0);
    session.Say("Successfully verified flash memory in " + watch.Text());
    return ecSuccess;
  }
  session.Observer().BreakLine();
  session.Report().Count("bytes", count);
  session.Report().Count("differing", DifferingBytes(ranges));
  if (session.Options().diff) PrintDiffText(session, ranges, placement, actual);
  const uint32_t at = ranges.front().first;
  try {
    // The driver's own report of the first difference, as a write's verify gives it.
    boardPtr->ReportMismatch(at, actual[at - placement.address], placement.bytes[at - placement.address]);
  } catch (const ESilentAbort&) {
    std::fprintf(stderr, "%s\n", DifferSummary(ranges).c_str());
    throw;
  }
  return ecVerify;
}

int CommandDiff(TCliSession& session) {
  const TCliOptions& o = session.Options();
  TAldraFlasher* boardPtr = nullptr;
  TPlacement placement;
  std::string fillNote;
  if (!PrepareBoardAndFile(session, boardPtr, placement, fillNote)) return ecError;
  DescribePlacement(session, *boardPtr, placement, fillNote);
  const std::vector<uint8_t> actual = ReadPlacedRange(session, *boardPtr, placement);
  const auto count = static_cast<uint32_t>(actual.size());
  const std::vector<TDiffRange> ranges = DiffRanges(placement.bytes.data(), actual.data(), count, placement.address);
  session.Observer().BreakLine();
  if (o.json) {
    // JSON escapes what it carries itself.
    std::printf("%s\n", DiffJson(JsonString(o.file), ranges, placement.bytes.data(), actual.data(), placement.address, count).c_str());
    std::fflush(stdout);
  } else if (ranges.empty()) {
    session.Say(Format("The board holds %s: %s bytes at %s agree",
                       {ImageInputName(o.file), FormatThousands(static_cast<long long>(count)), Address(placement.address)}));
  } else {
    PrintDiffText(session, ranges, placement, actual);
    session.Say(DifferSummary(ranges) + Format(", between %s and the board", {ImageInputName(o.file)}));
  }
  return ranges.empty() ? ecSuccess : ecVerify;
}

namespace {

struct TBlankCount {
  uint64_t notBlank = 0;
  std::optional<uint32_t> first;  // flash address of the first byte that is not 0xFF
};

void CountNotBlank(const std::vector<uint8_t>& bytes, uint32_t address, TBlankCount& count) {
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != 0xFF) {
      ++count.notBlank;
      if (!count.first) count.first = address + static_cast<uint32_t>(i);
    }
}

// "not blank: 1,234 bytes differ from 0xFF, the first at 0x040010"
std::string NotBlankText(const TBlankCount& count) {
  return Format("not blank: %s %s from 0xFF, the first at %s",
                {ByteCount(count.notBlank), count.notBlank == 1 ? "differs" : "differ", Address(*count.first)});
}

// After an erase whose check failed: the banks erased (or the whole flash)
// read again, counted, said and reported. A read that fails too adds nothing:
// the erase's own failure is the one the run ends with.
void ReportNotBlankAfterErase(TCliSession& session, TAldraFlasher& board, const std::set<int>& banks) {
  const auto flashSize = static_cast<uint32_t>(board.FlashSize());
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  if (banks.empty()) ranges.emplace_back(0, flashSize);
  for (int b : banks) ranges.emplace_back(static_cast<uint32_t>(b - 1) * kSlotSize, kSlotSize);
  TBlankCount count;
  try {
    TReadProof proof;
    proof.acceptUniform = true;  // counted, not kept: one value throughout is as telling as any
    for (const auto& [address, size] : ranges) {
      ChooseFraming(session, board, address, size);
      std::vector<uint8_t> bytes;
      ProvenRead(board, address, size, bytes, proof);
      CountNotBlank(bytes, address, count);
    }
  } catch (...) {
    return;
  }
  if (!count.first) return;
  session.Report().Count("not_blank", count.notBlank);
  session.Report().firstNotBlank = count.first;
  session.Error(NotBlankText(count));
}

}  // namespace

int CommandErase(TCliSession& session) {
  const TCliOptions& o = session.Options();
  if (TAldraFlasher* fixed = session.FixedBoard()) CheckEraseBanks(*fixed, o.banks);
  TAldraFlasher& board = session.Board();
  CheckEraseBanks(board, o.banks);
  TCliJobHost host(session);
  std::string why;
  const bool keepBackup = CliKeepsBackup(session, false, why);
  if (keepBackup) RequireDataFolder("backups/");
  else host.NoBackup(why);
  TStopwatch watch;
  TBackupKeeper keeper(host);
  const auto flashSize = static_cast<uint32_t>(board.FlashSize());
  const std::set<int> banks(o.banks.begin(), o.banks.end());
  session.Report().address = banks.empty() ? 0 : static_cast<uint32_t>(*banks.begin() - 1) * kSlotSize;
  // From the first bank erased to the end of the last; bytes counts only the banks'.
  session.Report().size = banks.empty() ? flashSize : static_cast<uint32_t>(*banks.rbegin() - *banks.begin() + 1) * kSlotSize;
  std::string what;
  try {
    what = EraseWithBackup(host, board, o.banks, keepBackup, keeper);
  } catch (const ESilentAbort& abort) {
    // The erase's check named the first byte that is not 0xFF; the range
    // read whole says what a blank check says of it.
    if (abort.Kind() == fkVerify && !session.Observer().Stopped()) ReportNotBlankAfterErase(session, board, banks);
    throw;
  }
  session.Report().Count("bytes", banks.empty() ? flashSize : static_cast<uint32_t>(banks.size()) * kSlotSize);
  session.Report().Count("not_blank", 0);
  session.Say("Erase completed successfully in " + watch.Text() + ": " + what + ", every byte read 0xFF");
  return ecSuccess;
}

int CommandBlank(TCliSession& session) {
  const TCliOptions& o = session.Options();
  TAldraFlasher& board = session.Board();
  const auto flashSize = static_cast<uint32_t>(board.FlashSize());
  uint32_t address = 0, size = flashSize;
  if (!o.banks.empty()) {
    const int last = static_cast<int>(flashSize / kSlotSize);
    const int bank = o.banks.front();
    if (bank > last)
      throw ECliExit(fkUsage, Format("The %s has banks 1 to %d; there is no bank %d", {board.GetChipName(), last, bank}));
    address = static_cast<uint32_t>(bank - 1) * kSlotSize;
    size = kSlotSize;
  }
  session.Report().address = address;
  session.Report().size = size;
  TStopwatch watch;
  TReadProof proof = ReadProofOf(o);
  proof.status = "Reading flash memory...";
  ChooseFraming(session, board, address, size);
  std::vector<uint8_t> flash;
  ProvenRead(board, address, size, flash, proof);
  TBlankCount count;
  CountNotBlank(flash, address, count);
  session.Report().Count("bytes", size);
  session.Report().Count("not_blank", count.notBlank);
  session.Report().firstNotBlank = count.first;
  if (count.notBlank == 0) {
    session.Say(Format("Blank: all %s at %s read 0xFF, in %s", {ByteCount(size), Address(address), watch.Text()}));
    return ecSuccess;
  }
  const std::string text = NotBlankText(count);
  RecordFailure(text);
  session.Say(text);
  return ecVerify;
}

}  // namespace aldrabm
