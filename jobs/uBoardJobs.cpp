// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/uBoardJobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "base/uAbort.h"
#include "base/uFormat.h"
#include "base/uProgramDir.h"
#include "bios_id/uBiosDictionary.h"
#include "image/uFlashAldra.h"
#include "image/uSettings.h"
#include "jobs/uRescueFile.h"

namespace aldrabm {

namespace {

std::unique_ptr<TBiosDictionary> LoadDictionary() {
  auto dictionary = std::make_unique<TBiosDictionary>();
  try {
    dictionary->LoadFromFile(ProgramDir() + "bios.ini");
  } catch (const std::exception&) {
    // Names are a help, not a need: the digests are kept all the same.
  }
  return dictionary;
}

// Whether writing wanted over current needs an erase: a bit that must go from
// 0 back to 1.
bool NeedsErase(const std::vector<uint8_t>& wanted, const std::vector<uint8_t>& current) {
  for (size_t i = 0; i < wanted.size() && i < current.size(); ++i)
    if (wanted[i] & ~current[i]) return true;
  return false;
}

TReadProof ProofOf(const TWriteSettings& s) {
  TReadProof proof;
  proof.singlePass = s.singleRead;
  proof.acceptUniform = s.acceptUniform;
  return proof;
}

// What the write works with: the bytes the range must hold afterwards, where
// they go, and (unless plain) what the range held before, proven. A board
// that erases only the whole chip is written whole: the file is spliced into
// the flash as read, so every other bank is kept.
struct TWritePlan {
  std::vector<uint8_t> image;
  std::vector<uint8_t> current;  // smart write only
  std::vector<uint8_t> kept;     // plain with a backup: the range as read, to keep
  uint32_t address = 0;
  bool spliced = false;
};

TWritePlan PlanWrite(IJobHost& host, TAldraFlasher& board, TPlacement& placement, const TWriteSettings& s,
                     bool keepPlainRead) {
  TWritePlan plan;
  const auto flashSize = static_cast<uint32_t>(board.FlashSize());
  const bool wholeChip = !board.SupportsSectorErase();
  plan.spliced = wholeChip && placement.bytes.size() != flashSize;
  plan.address = wholeChip ? 0 : placement.address;
  const auto range = wholeChip ? flashSize : static_cast<uint32_t>(placement.bytes.size());
  if (s.plain)
    board.SetFraming(TFraming::Described);
  else
    host.ChooseFraming(board, plan.address, range);
  // The first read decides what is erased and, when spliced, becomes the
  // other banks and the rescue file: it is proven before anything relies on
  // it. A smart write reads it once; the sectors it is to change are read a
  // second time before they change (WritePlaced), the others are left as
  // they read, which one read comparing them with the file is enough for.
  TReadProof proof = ProofOf(s);
  if (!s.plain) proof.singlePass = true;
  if (!s.plain || plan.spliced || keepPlainRead) ProvenRead(board, plan.address, range, plan.current, proof);
  if (plan.spliced) {
    plan.image = plan.current;
    std::copy(placement.bytes.begin(), placement.bytes.end(), plan.image.begin() + placement.address);
  } else {
    plan.image = std::move(placement.bytes);
  }
  if (s.plain) {
    if (keepPlainRead) plan.kept = std::move(plan.current);
    plan.current.clear();
  }
  return plan;
}

// Before the chip erase of a spliced write, the whole flash goes to the rescue
// file; returns its name, or "" when the write needs no erase or keeps none.
std::string SaveRescueBeforeErase(IJobHost& host, TAldraFlasher& board, const TWritePlan& plan,
                                  const TWriteSettings& s) {
  if (s.rescueFile.empty() || !plan.spliced || (!s.plain && !NeedsErase(plan.image, plan.current))) return "";
  // The record names the file wherever the next command runs from.
  SaveRescueFile(host.BoardKey(), s.rescueFile, plan.image, host.RescueCommand(board, AbsoluteName(s.rescueFile)));
  host.SetStopNote("The whole flash as it is meant to be, with every other bank, is saved in " + s.rescueFile +
                   "; write it back with: " + host.RescueCommand(board, s.rescueFile));
  return s.rescueFile;
}

}  // namespace

std::string SmartWriteSummary(TAldraFlasher& board, const TSmartWriteCounts& c) {
  auto bytes = [](uint64_t n) {
    return FormatThousands(static_cast<long long>(n)) + (n == 1 ? " byte" : " bytes");
  };
  std::string erased;
  if (board.SupportsSectorErase())
    erased = Format("%d of %d sectors erased", {c.unitsErased, c.units});
  else
    erased = c.unitsErased ? "chip erased" : "no erase needed";
  std::string text = Format("%s, %s programmed, ", {erased, bytes(c.programmed)});
  if (c.provenBlank) text += bytes(c.provenBlank) + " proven blank, ";
  return text + bytes(c.unchanged) + " already right";
}

bool BackupsEnabled() { return ReadSetting("Backup", "Enabled", "1") != "0"; }

std::vector<TFlashRange> RangesOfBanks(std::vector<int> banks, uint32_t flashSize) {
  std::sort(banks.begin(), banks.end());
  banks.erase(std::unique(banks.begin(), banks.end()), banks.end());
  std::vector<TFlashRange> ranges;
  if (banks.empty()) {
    ranges.emplace_back(0, flashSize);
    return ranges;
  }
  for (int b : banks) {
    const uint32_t at = static_cast<uint32_t>(b - 1) * kSlotSize;
    if (!ranges.empty() && ranges.back().first + ranges.back().second == at)
      ranges.back().second += kSlotSize;
    else
      ranges.emplace_back(at, kSlotSize);
  }
  return ranges;
}

TBackupKeeper::TBackupKeeper(IJobHost& host) : host_(host) {}
TBackupKeeper::~TBackupKeeper() = default;

const TBackupEntry& TBackupKeeper::Keep(TAldraFlasher& board, const std::vector<uint8_t>& before, uint32_t first,
                                        const std::string& command, const std::string& source) {
  TBackupEntry e;
  e.board = BoardName(board);
  e.deviceCode = board.ExpectedDeviceCode();
  e.flashSize = static_cast<uint32_t>(board.FlashSize());
  e.first = first;
  e.last = first + static_cast<uint32_t>(before.size()) - 1;
  e.command = command;
  e.source = source;
  if (!dictionary_) dictionary_ = LoadDictionary();
  const std::string dir = BackupDir();
  std::vector<std::string> warnings;
  const std::string what = command == "erase" ? "the erase" : command == "restore" ? "the restore" : "the write";
  try {
    e = StoreBackup(dir, e, before, *dictionary_, ReadBackupLimits(), static_cast<long long>(std::time(nullptr)),
                    warnings);
  } catch (const std::exception& x) {
    const std::string hint = host_.WithoutBackupHint(command);
    throw EAldraError("No backup of what " + what + " replaces could be stored, so the board was not touched: " +
                          x.what() + (hint.empty() ? "" : " " + hint),
                      fkFile);
  }
  dir_ = dir;
  kept_.push_back(e);
  for (const std::string& w : warnings) host_.Warn(w);
  host_.BackupKept(kept_.back(), dir);
  return kept_.back();
}

void TBackupKeeper::KeepRanges(TAldraFlasher& board, const std::vector<TFlashRange>& ranges,
                               const std::string& command, const std::string& source, const TReadProof& proof) {
  for (const auto& [address, count] : ranges) {
    host_.ChooseFraming(board, address, count);
    std::vector<uint8_t> before;
    ProvenRead(board, address, count, before, proof);
    Keep(board, before, address, command, source);
  }
}

void TBackupKeeper::MarkWritten() {
  struct stat st {};
  if (!kept_.empty() && ::stat(dir_.c_str(), &st) == 0) {
    for (const TBackupEntry& e : kept_) {
      try {
        MarkBackupWritten(dir_, e);
      } catch (const std::exception& x) {
        // The command succeeded; an unmarked backup is only spared longer.
        host_.Warn(x.what());
      }
    }
  }
  kept_.clear();
}

void TWriteRecorder::Begin(TAldraFlasher& board, uint32_t first, uint32_t count, const std::string& command,
                           const std::string& source, const std::string& backup, bool required) {
  if (count == 0) return;
  record_ = TWriteRecord{};
  record_.boardKey = host_.BoardKey();
  record_.board = BoardName(board);
  record_.first = first;
  record_.last = first + count - 1;
  record_.command = command;
  // The next run may start from another folder; a name in angle brackets
  // ("<image>", "<Direct from ...>") is no file, and stays as it is.
  record_.source = source.empty() || source[0] == '<' ? source : AbsoluteName(source);
  record_.backup = backup;
  try {
    RecordWriteBegun(BackupDir(), record_, static_cast<long long>(std::time(nullptr)));
    begun_ = true;
  } catch (const std::exception& x) {
    if (required)
      throw EAldraError(std::string("The start of the write could not be recorded, so the board was not touched: ") +
                            x.what(),
                        fkFile);
    host_.Warn(std::string("The start of this write is not recorded: ") + x.what());
  }
}

void TWriteRecorder::End() {
  if (!begun_) return;
  begun_ = false;
  try {
    RecordWriteEnded(BackupDir(), record_);
  } catch (const std::exception& x) {
    host_.Warn(std::string("The end of this write is not recorded: ") + x.what());
  }
}

void TWriteRecords::Begin(TAldraFlasher& board, const std::vector<TFlashRange>& ranges, const std::string& command,
                          const std::string& source, const TBackupKeeper& keeper, bool required) {
  records_.reserve(ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    records_.emplace_back(host_);
    records_.back().Begin(board, ranges[i].first, ranges[i].second, command, source,
                          i < keeper.Kept().size() ? keeper.Kept()[i].file : "", required);
  }
}

void TWriteRecords::End() {
  for (TWriteRecorder& r : records_) r.End();
}

TWriteOutcome WritePlaced(IJobHost& host, TAldraFlasher& board, TPlacement& placement,
                          const TWriteSettings& settings, TBackupKeeper& keeper, TWriteRecorder& recorder,
                          const std::string& command, const std::string& source) {
  const TWriteSettings& s = settings;
  IFlashObserver& observer = board.Observer();
  const auto flashSize = static_cast<uint32_t>(board.FlashSize());
  const bool backup = s.keepBackup;
  TWritePlan plan = PlanWrite(host, board, placement, s, s.plain && backup);
  TWriteOutcome outcome;
  outcome.address = plan.address;
  outcome.smart = !s.plain;
  const uint32_t address = plan.address;
  const auto count = static_cast<uint32_t>(plan.image.size());
  auto record = [&] {
    recorder.Begin(board, address, count, command, source, keeper.Kept().empty() ? "" : keeper.Kept().back().file,
                   backup);
  };
  if (s.plain && backup) {
    // Plain erases and programs the whole range: all of it is kept, proven
    // by the second pass of the first read, or here after a single one.
    if (s.singleRead) ProveRead(board, plan.kept, address, {{address, static_cast<uint32_t>(plan.kept.size())}});
    keeper.Keep(board, plan.kept, address, command, source);
  }
  // The one point where a smart write keeps what it replaces: planned, not
  // yet erased or programmed. Its first read was read twice and compared
  // already; only a single-read run reads the changing sectors again. The
  // rescue file comes after the backup, so a write refused for want of a
  // backup leaves no rescue file to block the next one.
  if (s.plain) {
    outcome.rescue = SaveRescueBeforeErase(host, board, plan, s);
    record();
  }
  TBeforeChange beforeChange = [&](const std::vector<TFlashSpan>& changing) {
    host.SetChangingBoard(false);
    // Every byte the write changes rests on two reads that agree before the
    // first erase or program: the backup keeps them, the plan is made again
    // from them, and a spliced write puts them back as the other banks.
    ProveRead(board, plan.current, address, changing);
    if (plan.spliced) {
      std::copy(plan.current.begin(), plan.current.end(), plan.image.begin());
      std::copy(placement.bytes.begin(), placement.bytes.end(), plan.image.begin() + placement.address);
    }
    if (backup) keeper.Keep(board, plan.current, address, command, source);
    outcome.rescue = SaveRescueBeforeErase(host, board, plan, s);
    record();
    host.SetChangingBoard(true);
  };

  host.SetChangingBoard(true);
  if (s.plain) {
    observer.SetPosition(0);
    observer.SetMax(static_cast<int32_t>(2 * static_cast<int64_t>(count)));
    observer.CheckAbort();
    if (!board.SupportsSectorErase()) board.EraseRange(0, flashSize);
    board.ProgramBlock(plan.image.data(), plan.image.size(), address, count);
  } else {
    outcome.counts =
        SmartWrite(board, plan.image.data(), plan.current.data(), address, count, beforeChange);
    outcome.changed = outcome.counts.Changed();
  }
  host.SetChangingBoard(false);
  outcome.image = std::move(plan.image);
  return outcome;
}

void FinishWrite(IJobHost& host, TAldraFlasher& board, TWriteOutcome& outcome, TBackupKeeper& keeper,
                 TWriteRecorder& recorder) {
  const auto flashSize = static_cast<uint32_t>(board.FlashSize());
  const bool whole = outcome.address == 0 && outcome.image.size() == flashSize;
  // Every programmed byte was read back as it was written, so the board holds
  // the whole flash now even without the final pass.
  if (!outcome.rescue.empty()) {
    host.SetStopNote("");
    RemoveRescueFile(host.BoardKey(), outcome.rescue);
  } else if (whole) {
    // The rescue file itself, or a restore of the same flash: the board is whole again.
    ClearRescueWrittenBack(host.BoardKey(), outcome.image);
  }
  recorder.End();
  keeper.MarkWritten();
}

std::vector<uint8_t> ReadForCompare(IJobHost& host, TAldraFlasher& board, const uint8_t* expected, uint32_t address,
                                    uint32_t count, bool acceptUniform, bool ownProgress) {
  host.ChooseFraming(board, address, count);
  IFlashObserver& observer = board.Observer();
  if (ownProgress) {
    observer.SetPosition(0);
    observer.SetMax(static_cast<int32_t>(count));
    observer.SetStatus(Format("Verifying %0.0nKB at 0x%0.6x...", {static_cast<double>(count) / 1024.0, address}));
  }
  std::vector<uint8_t> actual(count);
  board.Open();
  for (uint32_t offset = 0; offset < count; offset += 256) {
    observer.CheckAbort();
    const uint32_t n = count - offset < 256 ? count - offset : 256;
    for (uint32_t j = 0; j < n; ++j) actual[offset + j] = board.ReadNextByte(address + offset + j);
    observer.StepBy(static_cast<int32_t>(n));
  }
  if (SettleDifferences(board, actual.data(), expected, address, count) != 0 &&
      !std::equal(actual.begin(), actual.end(), expected))
    CheckLinesAgainst(actual.data(), expected, address, count, PossibleStuckLines(board.ExpectedDeviceCode()),
                      acceptUniform);
  if (count != 0) board.ConfirmStillDetected();
  return actual;
}

void CheckEraseBanks(TAldraFlasher& board, const std::vector<int>& banks) {
  if (banks.empty()) return;
  if (!board.SupportsSectorErase())
    throw EAldraError("The " + board.GetChipName() +
                          " erases only the whole chip; erase it without --bank, or write a bank with "
                          "'write FILE --bank N', which keeps the other banks",
                      fkUsage);
  const int last = board.FlashSize() / static_cast<int>(kSlotSize);
  for (int b : banks)
    if (b < 1 || b > last)
      throw EAldraError(Format("The %s has banks 1 to %d; there is no bank %d", {board.GetChipName(), last, b}),
                        fkUsage);
}

std::string EraseWithBackup(IJobHost& host, TAldraFlasher& board, const std::vector<int>& bankList, bool keepBackup,
                            TBackupKeeper& keeper) {
  const std::set<int> banks(bankList.begin(), bankList.end());
  IFlashObserver& observer = board.Observer();
  const auto flashSize = static_cast<uint32_t>(board.FlashSize());
  // What the erase clears is kept first, as a write keeps what it replaces.
  const std::vector<TFlashRange> ranges = RangesOfBanks(bankList, flashSize);
  if (keepBackup) keeper.KeepRanges(board, ranges, "erase", "", TReadProof{});
  TWriteRecords records(host);
  records.Begin(board, ranges, "erase", "", keeper, keepBackup);
  host.SetChangingBoard(true);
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
  host.SetChangingBoard(false);
  records.End();
  keeper.MarkWritten();
  return what;
}

}  // namespace aldrabm
