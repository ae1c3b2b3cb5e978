// The commands that talk to the board: detect, read, write, verify, erase.
#include <algorithm>
#include <chrono>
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
#include "cli/uCliBackup.h"
#include "cli/uCliCommands.h"
#include "cli/uCliDiff.h"
#include "cli/uCliFraming.h"
#include "cli/uCliJson.h"
#include "cli/uCliPlacement.h"
#include "cli/uCliRescue.h"
#include "cli/uCliSession.h"
#include "cli/uCliWrite.h"

namespace aldrabm {

namespace {

class TStopwatch {
 public:
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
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

// Whether writing wanted over current needs an erase: a bit that must go from
// 0 back to 1.
bool NeedsErase(const std::vector<uint8_t>& wanted, const std::vector<uint8_t>& current) {
  for (size_t i = 0; i < wanted.size() && i < current.size(); ++i)
    if (wanted[i] & ~current[i]) return true;
  return false;
}

// Where the file goes: checks that need no board come first, so a wrong file
// is refused before the port is touched; with a fixed --board every check
// runs before that. Returns false when a placement rule refused the bank.
bool PlaceFile(TCliSession& session, TAldraFlasher* board, const std::vector<uint8_t>& file, TPlacement& placement) {
  const TCliOptions& o = session.Options();
  bool bank = !o.banks.empty();
  if (!board) {
    CheckFileWithoutBoard(o.file, file.size(), bank);
    return true;  // the rest once the board is known
  }
  if (!bank) {
    placement = PlaceWholeFlash(o.file, file, *board);
    return true;
  }
  return PlaceAtBank(o.file, file, o.banks.front(), *board, placement);
}

// The file and its placement, checked as far as possible before any port
// access, then the board, then the remaining checks.
bool PrepareBoardAndFile(TCliSession& session, TAldraFlasher*& board, TPlacement& placement) {
  std::vector<uint8_t> file = ReadWholeFile(session.Options().file);
  TAldraFlasher* fixed = session.FixedBoard();
  if (!PlaceFile(session, fixed, file, placement)) return false;
  board = &session.Board();
  if (!fixed && !PlaceFile(session, board, file, placement)) return false;
  return true;
}

void DescribePlacement(TCliSession& session, TAldraFlasher& board, const TPlacement& p) {
  if (session.Options().quiet) return;
  std::fprintf(stderr, "%s: %s at %s (bank%s %s of the %s)%s\n", TerminalText(session.Options().file).c_str(),
               ByteCount(p.bytes.size()).c_str(), Address(p.address).c_str(),
               p.banks.find(',') == std::string::npos ? "" : "s", p.banks.c_str(), board.GetChipName().c_str(),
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
  auto reportJson = [&] {
    if (!json) return;
    session.Say(Format("{\"detected\": %s, \"board\": %s, \"device_code\": %s}",
                       {JsonBool(detected), JsonString(name),
                        d.answered ? JsonString(Format("0x%0.4x", {d.recorded})) : std::string("null")}));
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
  TAtomicFile target(session.Options().file);
  TAldraFlasher& board = session.Board();
  TStopwatch watch;
  std::vector<uint8_t> flash;
  auto size = static_cast<uint32_t>(board.FlashSize());
  TReadProof proof = ReadProofOf(session.Options());
  proof.status = "Reading flash memory...";
  ChooseFraming(session, board, 0, size);
  const uint32_t reread = ProvenRead(board, 0, size, flash, proof);
  target.Write(flash.data(), flash.size());
  target.Commit();
  session.Say(Format("Finished reading flash memory in %s: %s of the %s to %s, %s read again",
                     {ElapsedText(watch.Seconds()), ByteCount(flash.size()), board.GetChipName(),
                      session.Options().file, ByteCount(reread)}));
  return ecSuccess;
}

namespace {

// What a smart write did, for its result line.
std::string WriteSummary(TAldraFlasher& board, const TSmartWriteCounts& c) {
  std::string erased;
  if (board.SupportsSectorErase())
    erased = Format("%d of %d sectors erased", {c.unitsErased, c.units});
  else
    erased = c.unitsErased ? "chip erased" : "no erase needed";
  std::string text = Format("%s, %s programmed, ", {erased, ByteCount(c.programmed)});
  if (c.provenBlank) text += ByteCount(c.provenBlank) + " proven blank, ";
  return text + ByteCount(c.unchanged) + " already right";
}

}  // namespace

namespace {

// What the write works with: the bytes the range must hold afterwards, where
// they go, and (unless --plain) what the range held before, proven. A board
// that erases only the whole chip is written whole: the file is spliced into
// the flash as read, so every other bank is kept.
struct TWritePlan {
  std::vector<uint8_t> image;
  std::vector<uint8_t> current;  // smart write only
  std::vector<uint8_t> kept;     // --plain --backup: the range as read, to keep
  uint32_t address = 0;
  bool spliced = false;
};

TWritePlan PlanWrite(TCliSession& session, TAldraFlasher& board, TPlacement& placement, bool keepPlainRead) {
  const TCliOptions& o = session.Options();
  TWritePlan plan;
  const auto flashSize = static_cast<uint32_t>(board.FlashSize());
  const bool wholeChip = !board.SupportsSectorErase();
  plan.spliced = wholeChip && placement.bytes.size() != flashSize;
  plan.address = wholeChip ? 0 : placement.address;
  const auto range = wholeChip ? flashSize : static_cast<uint32_t>(placement.bytes.size());
  if (o.plain)
    board.SetFraming(TFraming::Described);
  else
    ChooseFraming(session, board, plan.address, range);
  // The first read decides what is erased and, when spliced, becomes the
  // other banks and the rescue file: it is proven before anything relies on it.
  if (!o.plain || plan.spliced || keepPlainRead)
    ProvenRead(board, plan.address, range, plan.current, ReadProofOf(o));
  if (plan.spliced) {
    plan.image = plan.current;
    std::copy(placement.bytes.begin(), placement.bytes.end(), plan.image.begin() + placement.address);
  } else {
    plan.image = std::move(placement.bytes);
  }
  if (o.plain) {
    if (keepPlainRead) plan.kept = std::move(plan.current);
    plan.current.clear();
  }
  return plan;
}

// Before the chip erase of a spliced write, the whole flash goes to the rescue
// file; returns its name, or "" when the write needs no erase.
std::string SaveRescueBeforeErase(TCliSession& session, TAldraFlasher& board, const TWritePlan& plan) {
  const TCliOptions& o = session.Options();
  if (!plan.spliced || (!o.plain && !NeedsErase(plan.image, plan.current))) return "";
  const std::string rescue = RescueFileOf(o.file);
  // The record names the file wherever the next command runs from.
  const std::string command = RescueCommand(o, &board, AbsoluteName(rescue));
  SaveRescueFile(CurrentRescueBoardKey(static_cast<uint16_t>(session.PortAddress())), rescue, plan.image, command);
  session.SetStopNote("The whole flash as it is meant to be, with every other bank, is saved in " +
                      TerminalText(rescue) + "; write it back with: " +
                      TerminalText(RescueCommand(o, &board, rescue)));
  return rescue;
}

}  // namespace

int CommandWrite(TCliSession& session) {
  RefuseOverRescueFile(session.Options(), session.PortAddress());
  TAldraFlasher* boardPtr = nullptr;
  TPlacement placement;
  if (!PrepareBoardAndFile(session, boardPtr, placement)) return ecError;
  DescribePlacement(session, *boardPtr, placement);
  return WritePlacement(session, *boardPtr, placement, "write", session.Options().file);
}

int WritePlacement(TCliSession& session, TAldraFlasher& board, TPlacement& placement, const char* command,
                   const std::string& source) {
  const TCliOptions& o = session.Options();
  IFlashObserver& observer = board.Observer();
  TStopwatch watch;
  auto flashSize = static_cast<uint32_t>(board.FlashSize());

  const bool backup = !o.noBackup && (!o.plain || o.backup);
  // Before the board is read: backups kept where another user could swap
  // them or link the index elsewhere would be worse than none.
  if (backup) RequireDataFolder("backups/");
  if (o.noBackup)
    NoteNoBackup(session, "--no-backup");
  else if (!backup)
    NoteNoBackup(session, "--plain does not read the board first (--backup makes it)");

  TWritePlan plan = PlanWrite(session, board, placement, o.plain && backup);
  std::vector<uint8_t>& image = plan.image;
  const uint32_t address = plan.address;
  auto count = static_cast<uint32_t>(image.size());
  if (o.plain && backup) {
    // Plain erases and programs the whole range: all of it is kept, proven
    // by the second pass of the first read, or here after a single one.
    if (o.singleRead) ProveRead(board, plan.kept, address, {{address, static_cast<uint32_t>(plan.kept.size())}});
    KeepBackup(session, board, plan.kept, address, command, source);
  }
  // The one point where a smart write keeps what it replaces: planned, not
  // yet erased or programmed. Its first read was read twice and compared
  // already; only a --single-read run reads the changing sectors again. The
  // rescue file comes after the backup, so a write refused for want of a
  // backup leaves no rescue file to block the next one.
  std::string rescue;
  if (o.plain) rescue = SaveRescueBeforeErase(session, board, plan);
  TBeforeChange beforeChange = [&](const std::vector<TFlashSpan>& changing) {
    session.SetChangingBoard(false);
    if (backup) {
      if (o.singleRead) {
        ProveRead(board, plan.current, address, changing);
        // What the board holds outside the file is written back from memory.
        if (plan.spliced) {
          std::copy(plan.current.begin(), plan.current.end(), image.begin());
          std::copy(placement.bytes.begin(), placement.bytes.end(), image.begin() + placement.address);
        }
      }
      KeepBackup(session, board, plan.current, address, command, source);
    }
    rescue = SaveRescueBeforeErase(session, board, plan);
    session.SetChangingBoard(true);
  };

  TSmartWriteCounts counts;
  session.SetChangingBoard(true);
  if (o.plain) {
    observer.SetPosition(0);
    observer.SetMax(static_cast<int32_t>(2 * static_cast<int64_t>(count)));
    observer.CheckAbort();
    if (!board.SupportsSectorErase()) board.EraseRange(0, flashSize);
    board.ProgramBlock(image.data(), image.size(), address, count);
  } else {
    counts = SmartWrite(board, image.data(), plan.current.data(), address, count, !o.noVerify, beforeChange);
  }
  session.SetChangingBoard(false);
  if (!o.plain && !counts.Changed()) {
    // The first read, proven, compared every byte of the range with the file.
    session.Say(Format("The board already holds these %s at %s: nothing erased or programmed",
                       {ByteCount(count), Address(address)}));
    if (address == 0 && count == flashSize)
      ClearRescueWrittenBack(CurrentRescueBoardKey(static_cast<uint16_t>(session.PortAddress())), image);
    if (!o.noVerify) session.Say("Successfully verified flash memory in " + ElapsedText(watch.Seconds()));
    MarkKeptBackupsWritten();
    return ecSuccess;
  }
  std::string done = Format("Successfully flashed memory in %s: %s at %s",
                            {ElapsedText(watch.Seconds()), ByteCount(count), Address(address)});
  if (!o.plain) done += " (" + WriteSummary(board, counts) + ")";
  session.Say(done);
  if (!o.noVerify) {
    TStopwatch verifyWatch;
    VerifyRange(board, image.data(), address, count);
    session.Say("Successfully verified flash memory in " + ElapsedText(verifyWatch.Seconds()));
  }
  // Every programmed byte was read back as it was written, so the board holds
  // the whole flash now even without the final pass.
  const std::string boardKey = CurrentRescueBoardKey(static_cast<uint16_t>(session.PortAddress()));
  if (!rescue.empty()) {
    session.SetStopNote("");
    RemoveRescueFile(boardKey, rescue);
  } else if (address == 0 && count == flashSize) {
    // The rescue file itself, or a restore of the same flash: the board is whole again.
    ClearRescueWrittenBack(boardKey, image);
  }
  MarkKeptBackupsWritten();
  return ecSuccess;
}

namespace {

// What the board holds where the placement goes, read whole in the framing
// the range has proven: a difference is then known in full, not only its
// first byte. A byte that differs from the file is read again until three
// reads agree before it counts (a flaky line neither fails a verify nor
// passes a wrong byte), and bytes that still differ because a data line is
// stuck are a bad cable, not a difference.
std::vector<uint8_t> ReadPlacedRange(TCliSession& session, TAldraFlasher& board, const TPlacement& p) {
  const auto count = static_cast<uint32_t>(p.bytes.size());
  ChooseFraming(session, board, p.address, count);
  IFlashObserver& observer = board.Observer();
  observer.SetPosition(0);
  observer.SetMax(static_cast<int32_t>(count));
  observer.SetStatus(Format("Verifying %0.0nKB at 0x%0.6x...", {static_cast<double>(count) / 1024.0, p.address}));
  std::vector<uint8_t> actual(count);
  board.Open();
  for (uint32_t offset = 0; offset < count; offset += 256) {
    observer.CheckAbort();
    const uint32_t n = count - offset < 256 ? count - offset : 256;
    for (uint32_t j = 0; j < n; ++j) actual[offset + j] = board.ReadNextByte(p.address + offset + j);
    observer.StepBy(static_cast<int32_t>(n));
  }
  if (SettleDifferences(board, actual.data(), p.bytes.data(), p.address, count) != 0 &&
      !std::equal(actual.begin(), actual.end(), p.bytes.begin()))
    CheckLinesAgainst(actual.data(), p.bytes.data(), p.address, count, PossibleStuckLines(board.ExpectedDeviceCode()),
                      session.Options().force);
  if (count != 0) board.ConfirmStillDetected();
  return actual;
}

std::string DifferSummary(const std::vector<TDiffRange>& ranges) {
  const uint64_t bytes = DifferingBytes(ranges);
  return Format("%s %s in all, in %d %s", {FormatThousands(static_cast<long long>(bytes)),
                                           bytes == 1 ? "byte differs" : "bytes differ",
                                           static_cast<long long>(ranges.size()),
                                           ranges.size() == 1 ? "range" : "ranges"});
}

void PrintDiffText(const std::vector<TDiffRange>& ranges, const TPlacement& p, const std::vector<uint8_t>& actual) {
  std::string text = DiffText(ranges, p.bytes.data(), actual.data(), p.address);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int CommandVerify(TCliSession& session) {
  TAldraFlasher* boardPtr = nullptr;
  TPlacement placement;
  if (!PrepareBoardAndFile(session, boardPtr, placement)) return ecError;
  DescribePlacement(session, *boardPtr, placement);
  TStopwatch watch;
  const std::vector<uint8_t> actual = ReadPlacedRange(session, *boardPtr, placement);
  const auto count = static_cast<uint32_t>(actual.size());
  const std::vector<TDiffRange> ranges = DiffRanges(placement.bytes.data(), actual.data(), count, placement.address);
  if (ranges.empty()) {
    session.Say("Successfully verified flash memory in " + ElapsedText(watch.Seconds()));
    return ecSuccess;
  }
  session.Observer().BreakLine();
  if (session.Options().diff) PrintDiffText(ranges, placement, actual);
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
  if (!PrepareBoardAndFile(session, boardPtr, placement)) return ecError;
  DescribePlacement(session, *boardPtr, placement);
  const std::vector<uint8_t> actual = ReadPlacedRange(session, *boardPtr, placement);
  const auto count = static_cast<uint32_t>(actual.size());
  const std::vector<TDiffRange> ranges = DiffRanges(placement.bytes.data(), actual.data(), count, placement.address);
  session.Observer().BreakLine();
  if (o.json) {
    // JSON escapes what it carries itself.
    std::printf("%s\n", DiffJson(o.file, ranges, placement.bytes.data(), actual.data(), placement.address, count).c_str());
    std::fflush(stdout);
  } else if (ranges.empty()) {
    session.Say(Format("The board holds %s: %s bytes at %s agree",
                       {o.file, FormatThousands(static_cast<long long>(count)), Address(placement.address)}));
  } else {
    PrintDiffText(ranges, placement, actual);
    session.Say(DifferSummary(ranges) + Format(", between %s and the board", {o.file}));
  }
  return ranges.empty() ? ecSuccess : ecVerify;
}

int CommandErase(TCliSession& session) {
  const TCliOptions& o = session.Options();
  std::set<int> banks(o.banks.begin(), o.banks.end());
  TAldraFlasher* fixed = session.FixedBoard();
  auto checkBanks = [&](TAldraFlasher& board) {
    if (banks.empty()) return;
    if (!board.SupportsSectorErase())
      throw EAldraError("The " + board.GetChipName() +
                        " erases only the whole chip; erase it without --bank, or write a bank with "
                        "'write FILE --bank N', which keeps the other banks",
                        fkUsage);
    int last = board.FlashSize() / static_cast<int>(kSlotSize);
    for (int b : banks)
      if (b < 1 || b > last)
        throw EAldraError(Format("The %s has banks 1 to %d; there is no bank %d", {board.GetChipName(), last, b}),
                          fkUsage);
  };
  if (fixed) checkBanks(*fixed);
  TAldraFlasher& board = session.Board();
  if (!fixed) checkBanks(board);
  if (!o.noBackup) RequireDataFolder("backups/");
  IFlashObserver& observer = board.Observer();
  TStopwatch watch;
  auto flashSize = static_cast<uint32_t>(board.FlashSize());
  // What the erase clears is kept first, as a write keeps what it replaces.
  KeepEraseBackup(session, board, o.banks);
  session.SetChangingBoard(true);
  observer.SetPosition(0);
  observer.SetMax(static_cast<int32_t>(banks.empty() ? flashSize : banks.size() * kSlotSize));
  observer.CheckAbort();
  std::string what;
  if (banks.empty()) {
    board.EraseRange(0, flashSize);
    what = "the whole chip";
  } else {
    for (int b : banks) {
      board.EraseRange(static_cast<uint32_t>(b - 1) * kSlotSize, kSlotSize);
      what += (what.empty() ? "bank" + std::string(banks.size() > 1 ? "s " : " ") : ",") + std::to_string(b);
    }
  }
  // An erase is done only when the range reads blank.
  observer.SetPosition(0);
  if (banks.empty()) {
    board.VerifyErased(0, flashSize);
  } else {
    for (int b : banks) board.VerifyErased(static_cast<uint32_t>(b - 1) * kSlotSize, kSlotSize);
  }
  session.SetChangingBoard(false);
  MarkKeptBackupsWritten();
  session.Say("Erase completed successfully in " + ElapsedText(watch.Seconds()) + ": " + what);
  return ecSuccess;
}

}  // namespace aldrabm
