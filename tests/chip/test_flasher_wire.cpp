// SPDX-License-Identifier: GPL-3.0-or-later
// Exact port traffic of the drivers, checked with a recording port back end,
// and the framework's own rules (observer, port address, constants, refused
// counts, bank modes).
#include <gtest/gtest.h>

#include <memory>

#include "base/uAbort.h"
#include "base/uScriptedMessages.h"
#include "chip/uAldraLite.h"
#include "chip/uAldraPro.h"
#include "chip/uFlasher.h"
#include "chip/uOrvikPro.h"
#include "flasher_test_util.h"

using namespace aldrabm;
using namespace aldrabm::test;

namespace {

// Runs the flash drivers against a recording port and compares the register accesses they make, in
// order and number, with sequences built by the helpers here. A test queues status samples in
// port.answers; once those run out, reads get port.idle. Traffic of the two Pro drivers can also
// be decoded into bus cycles by ProCycles, while the Lite driver's LPC clocks are decoded into
// nibbles by HostNibbles. The last part runs all three drivers through the rules they share.
// Access counts are part of the contract, so one extra or missing register write in a driver fails
// these tests.
constexpr uint16_t kData = 0x378, kStatus = 0x379, kControl = 0x37A;

// A strobe as the control register sees it.
std::vector<TPortAccess> StrobeTraffic(uint8_t code, uint16_t control = kControl) {
  // Bit 3 is the strobe line: high, low, high, with the code standing in bits 0 to 2 throughout.
  // Code 5 gives 0x0D, 0x05, 0x0D.
  return {Out(control, static_cast<uint8_t>(code + 8)), Out(control, code), Out(control, static_cast<uint8_t>(code + 8))};
}

void Append(std::vector<TPortAccess>& to, const std::vector<TPortAccess>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// The bus cycles a Pro driver produced, decoded from the register writes: the
// address latched by codes 5/6/7, a write by code 2, a read by code 1.
struct TCycle {
  char kind;  // 'R' or 'W'
  uint32_t address;
  uint8_t value;
  // Lets whole vectors of cycles be compared with EXPECT_EQ.
  bool operator==(const TCycle&) const = default;
};

// Replays the writes as the board's latches would see them: it remembers the last data byte and
// acts on it when a strobe falls. Codes 3 and 4 produce no cycle, and status reads are skipped, so
// a read cycle carries value 0 whatever the driver got. Decoding starts with address 0, so a
// sequence that latches no address shows up at 0. Only traffic at base 0x378 is understood.
std::vector<TCycle> ProCycles(const std::vector<TPortAccess>& accesses) {
  std::vector<TCycle> cycles;
  uint8_t data = 0, previous = 0x0C;
  uint32_t address = 0;
  for (const auto& a : accesses) {
    if (!a.out) continue;
    if (a.port == kData) data = a.value;
    if (a.port != kControl) continue;
    // Only the falling edge of bit 3 counts, so the three writes of a strobe give one cycle. The
    // bank mode values 0x08 to 0x0F keep the bit high and are never taken for a strobe.
    const bool strobe = (previous & 8) && !(a.value & 8);
    // Must be updated before the early exit below, or the next edge would be judged against a
    // stale value.
    previous = a.value;
    if (!strobe) continue;
    switch (a.value & 7) {
      // Each address code replaces its own byte and keeps the other two, as a driver may latch
      // just the bytes that changed. With 0x010200 latched, data 0x03 under code 6 gives 0x010300.
      case 5: address = (address & 0x00FFFF) | (uint32_t{data} << 16); break;
      case 6: address = (address & 0xFF00FF) | (uint32_t{data} << 8); break;
      case 7: address = (address & 0xFFFF00) | data; break;
      case 2: cycles.push_back({'W', address, data}); break;
      case 1: cycles.push_back({'R', address, 0}); break;
      default: break;
    }
  }
  return cycles;
}

// The two writes that open the command sequences below; chip erase and sector erase send them
// twice.
const std::vector<TCycle> kUnlock = {{'W', 0x5555, 0xAA}, {'W', 0x2AAA, 0x55}};

std::vector<TCycle> Concat(std::initializer_list<std::vector<TCycle>> parts) {
  std::vector<TCycle> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The two Pro drivers share their framing; every Pro test runs on both.
struct TProCase {
  const char* name;
  std::function<std::unique_ptr<TAldraFlasher>()> make;
};

// Each test gets a fresh driver from the factory, so no latched address, framing or port address
// carries over. The scope takes the port's address, so the port is declared first and destroyed
// after it; the driver, declared last, goes before both.
class ProWire : public ::testing::TestWithParam<TProCase> {
 protected:
  void SetUp() override { driver = GetParam().make(); }
  TRecordingPort port;
  TPortScope scope{&port};
  std::unique_ptr<TAldraFlasher> driver;
};

// The case name becomes part of the test name, where gtest accepts only letters, digits and
// underscores, hence no space in it.
INSTANTIATE_TEST_SUITE_P(Boards, ProWire,
                         ::testing::Values(TProCase{"OrvikPro", [] { return std::make_unique<TOrvikProFlasher>(); }},
                                           TProCase{"AldraPro", [] { return std::make_unique<TAldraProFlasher>(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ---------------------------------------------------------------------------
// Pro framing

TEST(ProStrobe, Code5WritesControl0D050D) {
  TRecordingPort port;
  TPortScope scope(&port);
  TOrvikProFlasher orvik;
  // Strobe is called directly on both drivers with one recorder, so the expected traffic is the
  // same three writes twice over.
  orvik.Strobe(5);
  TAldraProFlasher aldra;
  aldra.Strobe(5);
  std::vector<TPortAccess> expected = StrobeTraffic(5);
  Append(expected, StrobeTraffic(5));
  EXPECT_EQ(port.accesses, expected);
  // Pins the literal values, because the expected vector comes from a helper that could otherwise
  // be wrong in the same way as the driver.
  EXPECT_EQ(expected[0].value, 0x0D);
  EXPECT_EQ(expected[1].value, 0x05);
}

TEST_P(ProWire, ReadByteIs23AccessesInOrder) {
  // A nibble arrives in status bits 3 to 6. The first sample is thrown away, 0x40 gives high
  // nibble 8 and 0x08 gives low nibble 1, hence 0x81.
  port.answers = {0x00, 0x40, 0x08};
  EXPECT_EQ(driver->ReadByte(0x70002), 0x81);
  std::vector<TPortAccess> expected;
  // Address 0x70002 goes out high byte first: 0x07 under code 5, 0x00 under code 6, 0x02 under
  // code 7, each put on the data port before its strobe.
  for (auto [byte, code] : {std::pair<uint8_t, uint8_t>{0x07, 5}, {0x00, 6}, {0x02, 7}}) {
    expected.push_back(Out(kData, byte));
    Append(expected, StrobeTraffic(code));
  }
  // Data 1 selects the high nibble and data 0, further down, the low one. The count is 12 accesses
  // for the address, 4 to start the read, 4 for the samples with the nibble switch, and 3 for the
  // closing code 4.
  expected.push_back(Out(kData, 1));
  Append(expected, StrobeTraffic(1));
  expected.push_back(In(kStatus, 0x00));
  expected.push_back(In(kStatus, 0x40));
  expected.push_back(Out(kData, 0));
  expected.push_back(In(kStatus, 0x08));
  Append(expected, StrobeTraffic(4));
  EXPECT_EQ(port.accesses.size(), 23u);
  EXPECT_EQ(port.accesses, expected);
}

TEST_P(ProWire, AddressBytesOf5555) {
  driver->ReadByte(0x5555);
  std::vector<uint8_t> data = port.Writes(kData);
  // Stops the test here if too little was written, since the iterator range below needs three
  // elements.
  ASSERT_GE(data.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 3), (std::vector<uint8_t>{0x00, 0x55, 0x55}));
}

TEST_P(ProWire, AddressBitsAbove23AreNotSent) {
  // The three latches hold 24 bits, so the top byte 0x12 is dropped and the cycle lands at
  // 0x345678.
  driver->WriteByte(0x12345678, 0x9A);
  EXPECT_EQ(ProCycles(port.accesses), (std::vector<TCycle>{{'W', 0x345678, 0x9A}}));
}

TEST_P(ProWire, NibblesAssembleTheByte) {
  // 0x78 sets exactly the four status bits that carry a nibble, so both halves read as 0xF.
  port.idle = 0x78;
  EXPECT_EQ(driver->ReadByte(0), 0xFF);
  port.idle = 0x00;
  EXPECT_EQ(driver->ReadByte(0), 0x00);
}

TEST_P(ProWire, WriteByteIs19AccessesInOrder) {
  driver->WriteByte(0x2AAA, 0x55);
  std::vector<TPortAccess> expected;
  for (auto [byte, code] : {std::pair<uint8_t, uint8_t>{0x00, 5}, {0x2A, 6}, {0xAA, 7}}) {
    expected.push_back(Out(kData, byte));
    Append(expected, StrobeTraffic(code));
  }
  // The data byte goes out after the address, as both share the data port. Four accesses for each
  // address byte, four for the write under code 2 and three for code 4 make 19.
  expected.push_back(Out(kData, 0x55));
  Append(expected, StrobeTraffic(2));
  Append(expected, StrobeTraffic(4));
  EXPECT_EQ(port.accesses.size(), 19u);
  EXPECT_EQ(port.accesses, expected);
}

TEST_P(ProWire, OpenAndClose) {
  driver->Open();
  // Open leaves all three address latches at zero, which later lets ReadNextByte skip the bytes
  // that are still zero.
  std::vector<TPortAccess> expected = {Out(kData, 0)};
  Append(expected, StrobeTraffic(4));
  for (uint8_t code : {5, 6, 7}) {
    expected.push_back(Out(kData, 0));
    Append(expected, StrobeTraffic(code));
  }
  EXPECT_EQ(port.accesses, expected);
  port.Clear();
  driver->Close();
  EXPECT_EQ(port.accesses, StrobeTraffic(3));
}

TEST_P(ProWire, WaitReadyPollsBit5WithoutAddressAndNeverResetsItsCount) {
  TRecordingObserver observer;
  driver->SetObserver(&observer);
  // P = 1; then 0 (no), 0 (1), 1 (no), 1 (2), 0 (no), 0 (3).
  port.answers = {0x20, 0x00, 0x00, 0x20, 0x20, 0x00, 0x00, 0x20};
  driver->WaitReady(0x12345);
  // The nibble select is written once, before the first sample; later polls only strobe codes 1
  // and 4 around a status read. That makes 8 accesses for P and 7 for each later poll.
  std::vector<TPortAccess> expected = {Out(kData, 1)};
  Append(expected, StrobeTraffic(1));
  expected.push_back(In(kStatus, 0x20));
  Append(expected, StrobeTraffic(4));
  for (uint8_t s : {0x00, 0x00, 0x20, 0x20, 0x00, 0x00}) {
    Append(expected, StrobeTraffic(1));
    expected.push_back(In(kStatus, s));
    Append(expected, StrobeTraffic(4));
  }
  EXPECT_EQ(port.accesses, expected);
  // One abort check for each poll after the first sample P.
  EXPECT_EQ(observer.abortChecks, 6u);
}

// Programming one byte: the program command, the data byte, the toggle-bit
// wait, and then only the read cycle: the wait sent no address, so the one
// the program cycle latched still stands and needs no sending again.
TEST_P(ProWire, ProgramByteReadsBackWithTheReadCycleAlone) {
  TRecordingObserver observer;
  driver->SetObserver(&observer);
  // The wait: P, then a toggle and three matches; the read-back: discarded
  // sample, high nibble 8, low nibble 1.
  port.answers = {0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x08};
  driver->ProgramByte(0x4A5B6, 0x81);
  EXPECT_EQ(ProCycles(port.accesses),
            Concat({kUnlock, {{'W', 0x5555, 0xA0}, {'W', 0x4A5B6, 0x81}},
                    std::vector<TCycle>(5, TCycle{'R', 0x4A5B6, 0}),  // the wait's polls
                    {{'R', 0x4A5B6, 0}}}));
  std::vector<TPortAccess> readBack = {Out(kData, 1)};
  Append(readBack, StrobeTraffic(1));
  Append(readBack, {In(kStatus, 0x00), In(kStatus, 0x40), Out(kData, 0), In(kStatus, 0x08)});
  Append(readBack, StrobeTraffic(4));
  ASSERT_EQ(readBack.size(), 11u);
  // Three command writes and the data write take 19 accesses each, the first sample 8, the four
  // polls 7 each and the read-back 11. Sending the address again would add 12.
  ASSERT_EQ(port.accesses.size(), 3u * 19u + 19u + 8u + 4u * 7u + 11u);
  EXPECT_EQ(std::vector<TPortAccess>(port.accesses.end() - 11, port.accesses.end()), readBack);
  EXPECT_EQ(observer.abortChecks, 4u);
}

// The chip's failure flag comes in the toggle-bit read itself: status bit 4
// with the high nibble selected (data bit 5). The chip gave up only when the
// flag stays set while the bit goes on toggling for two more reads; it is
// then sent the reset command, looked at again, and the wait fails naming
// the address and what the reset did. A flag seen once is a read error, and
// one that rises as the operation ends costs no access at all.
TEST_P(ProWire, WaitReadyFailsWhenTheChipSetsDq5AndKeepsToggling) {
  TRecordingObserver observer;
  TScriptedMessages messages;
  driver->SetObserver(&observer);
  port.idle = 0x00;
  port.answers = {0x20, 0x10, 0x30, 0x10};  // P = 1; three toggles, each with DQ5; then the chip reads
  EXPECT_THROW(driver->WaitReady(0x12345), ESilentAbort);
  EXPECT_EQ(ProCycles(port.accesses), (std::vector<TCycle>{{'R', 0, 0}, {'R', 0, 0}, {'R', 0, 0}, {'R', 0, 0},
                                                           {'W', 0, 0xF0}, {'R', 0, 0}, {'R', 0, 0}}));
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Last().text,
            "The chip reported a failed program or erase at flash address 0x012345.\r\nThe reset command returned "
            "it to reading; what that operation was to change may be changed only in part.");
  EXPECT_EQ(messages.Last().kind, mkError);
  EXPECT_EQ(messages.Last().buttons, mbsCancel);

  // A chip that still toggles after the reset is said to be busy still.
  port.Clear();
  messages.Clear();
  port.answers = {0x20, 0x10, 0x30, 0x10, 0x00, 0x20, 0x00, 0x20};
  EXPECT_THROW(driver->WaitReady(0x12345), ESilentAbort);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Last().text,
            "The chip reported a failed program or erase at flash address 0x012345.\r\nIt was sent the reset "
            "command but still toggles: a reset does not stop a chip that is still busy. Switch the board off "
            "and on before the next try.");

  // One flag, then toggles without it (a flaky line): the wait goes on and ends as the chip does.
  port.Clear();
  messages.Clear();
  port.answers = {0x20, 0x10, 0x20, 0x00, 0x20, 0x20, 0x20, 0x20};
  driver->WaitReady(0x12345);
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_EQ(port.Reads(), 8u);
  EXPECT_TRUE(port.answers.empty());

  // The flag as the operation ends: the same polls as without it.
  port.Clear();
  messages.Clear();
  port.answers = {0x20, 0x10, 0x10, 0x10, 0x10};
  driver->WaitReady(0x12345);
  const std::vector<TPortAccess> withFlag = port.accesses;
  port.Clear();
  port.answers = {0x20, 0x00, 0x00, 0x00, 0x00};
  driver->WaitReady(0x12345);
  ASSERT_EQ(withFlag.size(), port.accesses.size());
  for (size_t i = 0; i < withFlag.size(); ++i) {
    EXPECT_EQ(withFlag[i].out, port.accesses[i].out);
    EXPECT_EQ(withFlag[i].port, port.accesses[i].port);
    if (withFlag[i].out) {
      EXPECT_EQ(withFlag[i].value, port.accesses[i].value);
    }
  }
  EXPECT_TRUE(messages.Messages().empty());
}

// Reads in a row latch only the address bytes that changed since the last
// cycle, widened to a set the framing proof shows (the low byte, the low and
// the middle one, all three); a data-register value that stands already is
// not written again, and the read shows first the nibble that the byte just
// latched selects. Until the bus knows what the board holds (before Open,
// after a bank mode change) all three go out, as ReadByte sends them.
TEST_P(ProWire, ReadNextByteLatchesOnlyTheAddressBytesThatChanged) {
  port.idle = 0x00;
  driver->SetFraming(TFraming::FastReads);  // set once a board has proven it
  driver->ReadNextByte(0x0ABCDE);
  EXPECT_EQ(port.accesses.size(), 23u) << "nothing known yet: the whole address";
  driver->Open();
  port.Clear();
  driver->ReadNextByte(0x000001);
  // 0x01 selects the high nibble: it is read first, the low one after.
  std::vector<TPortAccess> expected = {Out(kData, 0x01)};
  Append(expected, StrobeTraffic(7));
  Append(expected, StrobeTraffic(1));
  Append(expected, {In(kStatus, 0), In(kStatus, 0), Out(kData, 0), In(kStatus, 0)});
  Append(expected, StrobeTraffic(4));
  driver->ReadNextByte(0x000002);
  // 0x02 selects the low nibble: the high one is selected after it.
  expected.push_back(Out(kData, 0x02));
  Append(expected, StrobeTraffic(7));
  Append(expected, StrobeTraffic(1));
  Append(expected, {In(kStatus, 0), In(kStatus, 0), Out(kData, 1), In(kStatus, 0)});
  Append(expected, StrobeTraffic(4));
  EXPECT_EQ(port.accesses, expected);
  driver->ReadNextByte(0x010200);  // all three change; the data register holds 0x01 already
  driver->ReadNextByte(0x010300);  // only the middle one: the low one goes too
  driver->WriteByte(0x5555, 0xAA);  // reads only are fast: a whole write cycle
  driver->ReadNextByte(0x5556);
  EXPECT_EQ(ProCycles(port.accesses), (std::vector<TCycle>{{'R', 0x000001, 0},
                                                           {'R', 0x000002, 0},
                                                           {'R', 0x010200, 0},
                                                           {'R', 0x010300, 0},
                                                           {'W', 0x5555, 0xAA},
                                                           {'R', 0x5556, 0}}));
  EXPECT_EQ(port.accesses.size(), 14u + 14u + 21u + 18u + 19u + 14u);
  TRecordingObserver observer;
  driver->SetObserver(&observer);
  driver->SelectBankMode(0);
  port.Clear();
  driver->ReadNextByte(0x5557);
  EXPECT_EQ(port.accesses.size(), 23u) << "a bank mode change forgets the latches";
}

// The smart write's program in the fast framing: the command cycles keep the
// high address byte as latched (the chip decodes bits 15-0 of them at most)
// and every cycle latches only the bytes that changed and writes no data
// value the register holds already; one status read of the high nibble
// confirms the byte, and the read-back reads it at the address still latched.
// In the described framing every cycle is whole. Status reads of 0: bit 7 as
// the byte 0x5A has it, the chip done at the first poll.
TEST_P(ProWire, ProgramPolledSendsOnlyWhatChangedOnceTheFramingIsFast) {
  port.idle = 0x00;
  struct TCase {
    TFraming framing;
    bool bypass;
    uint32_t high;  // the high byte the command cycles carry
    size_t accesses;
  };
  for (const TCase c : {TCase{TFraming::Fast, false, 0x0A0000, 14 + 15 + 13 + 15 + 8 + 10},
                        TCase{TFraming::Fast, true, 0, 7 + 11 + 8 + 10},
                        TCase{TFraming::Described, false, 0, 4 * 19 + 8 + 11},
                        TCase{TFraming::Described, true, 0, 2 * 19 + 8 + 11}}) {
    SCOPED_TRACE(std::string(FramingName(c.framing)) + (c.bypass ? ", unlock bypass" : ""));
    driver->SetFraming(c.framing);
    driver->Open();
    driver->ReadNextByte(0x0ABCDE);  // the byte before: the latches hold its address
    const size_t before = port.accesses.size();
    const size_t cyclesBefore = ProCycles(port.accesses).size();
    if (c.bypass)
      driver->ProgramBypassedPolled(0x0ABCDF, 0x5A);
    else
      driver->ProgramPolled(0x0ABCDF, 0x5A);
    EXPECT_EQ(port.accesses.size() - before, c.accesses);
    const std::vector<TCycle> all = ProCycles(port.accesses);
    const std::vector<TCycle> cycles(all.begin() + static_cast<long>(cyclesBefore), all.end());
    std::vector<TCycle> expected;
    if (c.bypass) {
      // The first cycle of a bypass program goes wherever the latches point.
      expected = {{'W', c.framing == TFraming::Fast ? 0x0ABCDEu : 0x0ABCDFu, 0xA0}};
    } else {
      expected = {{'W', c.high | 0x5555, 0xAA}, {'W', c.high | 0x2AAA, 0x55}, {'W', c.high | 0x5555, 0xA0}};
    }
    for (const TCycle& t : {TCycle{'W', 0x0ABCDF, 0x5A}, TCycle{'R', 0x0ABCDF, 0}, TCycle{'R', 0x0ABCDF, 0}})
      expected.push_back(t);
    EXPECT_EQ(cycles, expected);
    port.Clear();
  }
}

TEST_P(ProWire, CommandSequences) {
  driver->SendProgramCommand();
  EXPECT_EQ(ProCycles(port.accesses), Concat({kUnlock, {{'W', 0x5555, 0xA0}}}));
  port.Clear();
  driver->SendChipErase();
  // Chip erase is two unlocked commands in a row, 0x80 and then 0x10, each behind its own unlock
  // pair.
  EXPECT_EQ(ProCycles(port.accesses), Concat({kUnlock, {{'W', 0x5555, 0x80}}, kUnlock, {{'W', 0x5555, 0x10}}}));
  port.Clear();
  driver->EnterIdMode();
  EXPECT_EQ(ProCycles(port.accesses), Concat({kUnlock, {{'W', 0x5555, 0x90}}}));
  port.Clear();
  driver->ExitIdMode();
  EXPECT_EQ(ProCycles(port.accesses), (std::vector<TCycle>{{'W', 0, 0xF0}}));
}

// Unlock bypass: unlock + 20 in, A0 and the byte at the byte's own address,
// 90 / 00 out; the read-back is the read cycle alone at the address still
// latched, as after a standard program.
TEST_P(ProWire, UnlockBypassCycles) {
  driver->EnterUnlockBypass();
  EXPECT_EQ(ProCycles(port.accesses), Concat({kUnlock, {{'W', 0x5555, 0x20}}}));
  port.Clear();
  port.idle = 0x00;  // bit 7 as the byte 0x00 has it: the chip is done, data bits 0
  driver->ProgramBypassedPolled(0x12345, 0x00);
  const std::vector<TCycle> cycles = ProCycles(port.accesses);
  ASSERT_GE(cycles.size(), 2u);
  EXPECT_EQ(std::vector<TCycle>(cycles.begin(), cycles.begin() + 2),
            (std::vector<TCycle>{{'W', 0x12345, 0xA0}, {'W', 0x12345, 0x00}}));
  EXPECT_EQ(port.accesses.size(), 19u + 19u + 8u + 11u) << "two writes, the confirming poll, the read-back";
  port.Clear();
  driver->ExitUnlockBypass();
  EXPECT_EQ(ProCycles(port.accesses), (std::vector<TCycle>{{'W', 0, 0x90}, {'W', 0, 0x00}}));
}

// The described framing reads a run with whole read cycles.
TEST_P(ProWire, ReadNextByteInTheDescribedFramingIsAWholeReadCycle) {
  driver->SetFraming(TFraming::Described);
  // This first read lets the driver learn the latches; the next address differs only in its low
  // byte, so a shortened cycle would show as 15 accesses.
  driver->ReadNextByte(0x1000);
  port.Clear();
  driver->ReadNextByte(0x1001);
  EXPECT_EQ(port.accesses.size(), 23u);
  EXPECT_EQ(ProCycles(port.accesses), (std::vector<TCycle>{{'R', 0x001001, 0}}));
}

TEST(ProSectorErase, SequenceEndsWithTheSectorAddress) {
  TRecordingPort port;
  TPortScope scope(&port);
  TAldraProFlasher driver;
  driver.SectorErase(0x70000);
  // The last write goes to the sector itself instead of 0x5555; that address is what picks the
  // sector.
  EXPECT_EQ(ProCycles(port.accesses), Concat({kUnlock, {{'W', 0x5555, 0x80}}, kUnlock, {{'W', 0x70000, 0x30}}}));
}

// Before the identification, the cycles that leave a chip reading whatever
// a killed run left it doing: 0xFF for a pending program, a wait, the reset,
// the unlock bypass reset. A chip that reads at once settles in four polls.
const std::vector<TCycle> kClearCommandState = {{'W', 0, 0xFF}, {'R', 0, 0}, {'R', 0, 0}, {'R', 0, 0},
                                                {'R', 0, 0},    {'W', 0, 0xF0}, {'W', 0, 0x90}, {'W', 0, 0x00}};

TEST_P(ProWire, ReadDeviceCode) {
  // The four polls, then manufacturer 0x01, device 0xD5: discarded sample, high nibble, low nibble.
  port.answers = {0, 0, 0, 0, 0, 0x00, 0x08, 0, 0x68, 0x28};
  EXPECT_EQ(driver->ReadDeviceCode(), 0x01D5);
  EXPECT_EQ(ProCycles(port.accesses),
            Concat({kClearCommandState, kUnlock, {{'W', 0x5555, 0x90}, {'R', 0, 0}, {'R', 1, 0}, {'W', 0, 0xF0}}}));
}

TEST_P(ProWire, ReadProtectionMaskOfSector30000) {
  // Sectors are asked from 7 down to 0, so the answers are queued in that order. Data bit 0 of the
  // byte at offset 2 in sector k becomes bit k of the mask; only sector 3 answers 1, hence 0x08.
  for (int k = 7; k >= 0; --k) {
    port.answers.insert(port.answers.end(), {0, 0x00, static_cast<uint8_t>(k == 3 ? 0x08 : 0x00)});
  }
  EXPECT_EQ(driver->ReadProtectionMask(), 0x08);
  std::vector<TCycle> expected = Concat({kUnlock, {{'W', 0x5555, 0x90}}});
  for (int k = 7; k >= 0; --k) expected.push_back({'R', static_cast<uint32_t>(k) * 0x10000 + 2, 0});
  // ID mode must be left at the end, or later reads would get ID data instead of flash contents.
  expected.push_back({'W', 0, 0xF0});
  EXPECT_EQ(ProCycles(port.accesses), expected);
}

TEST_P(ProWire, BankModes) {
  TRecordingObserver observer;
  driver->SetObserver(&observer);
  const uint8_t controls[] = {0x0C, 0x08, 0x09, 0x0A, 0x0B, 0x0E, 0x0F};
  const char* texts[] = {"1MB Mode",           "256KB Mode: Bank 1", "256KB Mode: Bank 2", "256KB Mode: Bank 3",
                         "256KB Mode: Bank 4", "512KB Mode: Bank 1", "512KB Mode: Bank 2"};
  const uint32_t ranges[][2] = {{0, 0x100000},       {0, 0x40000},       {0x40000, 0x40000}, {0x80000, 0x40000},
                                {0xC0000, 0x40000}, {0, 0x80000},       {0x80000, 0x80000}};
  for (int mode = 0; mode < 7; ++mode) {
    port.Clear();
    observer.statuses.clear();
    driver->SelectBankMode(mode);
    EXPECT_EQ(observer.statuses, std::vector<std::string>{texts[mode]});
    EXPECT_EQ(port.accesses, std::vector<TPortAccess>{Out(kControl, controls[mode])});
    // Started at 1, a value no range contains, so the checks prove that both outputs were really
    // written.
    uint32_t address = 1, size = 1;
    EXPECT_EQ(driver->GetBankModeRange(mode, address, size), mode);
    EXPECT_EQ(address, ranges[mode][0]);
    EXPECT_EQ(size, ranges[mode][1]);
  }
  // An unknown mode must leave the caller's address and size alone, and selecting it must throw
  // before the control register is touched.
  for (int mode : {-1, 7, 100}) {
    uint32_t address = 0xAAAA, size = 0xBBBB;
    EXPECT_EQ(driver->GetBankModeRange(mode, address, size), -1);
    EXPECT_EQ(address, 0xAAAAu);
    EXPECT_EQ(size, 0xBBBBu);
    port.Clear();
    EXPECT_THROW(driver->SelectBankMode(mode), EAldraError);
    EXPECT_TRUE(port.accesses.empty());
  }
}

TEST_P(ProWire, OtherPortAddressMovesAllThreeRegisters) {
  driver->SetPortAddress(0x3BC);
  driver->ReadByte(0);
  // The status register sits at base + 1 and the control register at base + 2, so 0x3BC must lead
  // to 0x3BD and 0x3BE, with nothing left on the default base.
  for (const auto& a : port.accesses) {
    if (a.out) EXPECT_TRUE(a.port == 0x3BC || a.port == 0x3BE) << a.port;
    else EXPECT_EQ(a.port, 0x3BD);
  }
}

TEST(ProBankMode, Mode6WritesControl0FAfterItsText) {
  TRecordingPort port;
  TPortScope scope(&port);
  TAldraProFlasher driver;
  TRecordingObserver observer;
  std::vector<size_t> accessesAtStatus;
  // Notes how many accesses had been made when the status text arrived; 0 proves that the text is
  // shown before the register is written.
  observer.onStatus = [&](const std::string&) { accessesAtStatus.push_back(port.accesses.size()); };
  driver.SetObserver(&observer);
  driver.SelectBankMode(6);
  EXPECT_EQ(observer.statuses, std::vector<std::string>{"512KB Mode: Bank 2"});
  EXPECT_EQ(accessesAtStatus, std::vector<size_t>{0});
  EXPECT_EQ(port.accesses, std::vector<TPortAccess>{Out(kControl, 0x0F)});
}

// ---------------------------------------------------------------------------
// LPC framing

namespace {

std::vector<TPortAccess> DataWrites(std::initializer_list<uint8_t> values) {
  std::vector<TPortAccess> out;
  for (uint8_t v : values) out.push_back(Out(kData, v));
  return out;
}
// A clock with the host driving: bits 0 to 3 carry the nibble, bit 6 is the clock and goes high,
// low, high. Nibble 5 gives 0x75, 0x35, 0x75.
std::vector<TPortAccess> Clock(uint8_t n) { return DataWrites({uint8_t(n + 0x70), uint8_t(n + 0x30), uint8_t(n + 0x70)}); }
// The same clock with bit 7 set, which releases the lines so the chip can drive them.
std::vector<TPortAccess> ClockReleased(uint8_t n) {
  return DataWrites({uint8_t(n + 0xF0), uint8_t(n + 0xB0), uint8_t(n + 0xF0)});
}

// The start clock has bit 5 low (0x50, 0x10, 0x50), unlike the clocks that follow. Then come the
// cycle type, 4 for a read and 6 for a write, and eight address nibbles, highest first: 30 writes
// in all.
std::vector<TPortAccess> LpcStart(uint8_t type, uint32_t address) {
  std::vector<TPortAccess> t = DataWrites({0x50, 0x10, 0x50});
  Append(t, Clock(type));
  for (int shift = 28; shift >= 0; shift -= 4) Append(t, Clock((address >> shift) & 0xF));
  return t;
}

std::vector<TPortAccess> LpcTurnaroundBack() {
  // This 0xFF is the rising edge that ends the last sampled clock; a released clock and two driven
  // ones then hand the bus back to the host. Ten writes in all.
  std::vector<TPortAccess> t = DataWrites({0xFF});
  Append(t, ClockReleased(0xF));
  Append(t, Clock(0xF));
  Append(t, Clock(0xF));
  return t;
}

// The nibbles clocked with the host driving (ClockNibble), in order.
std::vector<uint8_t> HostNibbles(const std::vector<TPortAccess>& accesses) {
  std::vector<uint8_t> nibbles;
  for (size_t i = 0; i + 2 < accesses.size(); ++i) {
    const auto& a = accesses[i];
    // Looks for the triple v, v - 0x40, v with v in 0x70 to 0x7F. Start clocks (0x50) and released
    // clocks (0xF0) do not match. It suits only the three-write clock, not the two-access one of
    // ReadNextByte.
    if (a.out && (a.value & 0xF0) == 0x70 && accesses[i + 1].value == a.value - 0x40 &&
        accesses[i + 2].value == a.value) {
      nibbles.push_back(a.value & 0x0F);
      // Together with the loop's own step this passes the whole triple, so its last write is not
      // taken as the start of another.
      i += 2;
    }
  }
  return nibbles;
}

class LiteWire : public ::testing::Test {
 protected:
  TRecordingPort port;
  TPortScope scope{&port};
  TAldraLiteFlasher driver;
  TRecordingObserver observer;
  TScriptedMessages messages;
  void SetUp() override {
    driver.SetObserver(&observer);
    port.idle = 0x00;  // sync 0000, data 0
  }
};

}  // namespace

TEST_F(LiteWire, ClockNibbles) {
  driver.ClockNibble(5);
  driver.ClockNibbleReleased(5);
  EXPECT_EQ(port.accesses, DataWrites({0x75, 0x35, 0x75, 0xF5, 0xB5, 0xF5}));
}

TEST_F(LiteWire, OpenIsTheResetSequence) {
  driver.Open();
  std::vector<TPortAccess> expected = DataWrites({0x7F, 0x3F});
  // Bit 4 is low for ten clocks and high again for ten, framed by one clock before and a final
  // high level; the clock line keeps running throughout.
  for (int i = 0; i < 10; ++i) Append(expected, DataWrites({0x6F, 0x2F}));
  for (int i = 0; i < 10; ++i) Append(expected, DataWrites({0x7F, 0x3F}));
  Append(expected, DataWrites({0x7F}));
  EXPECT_EQ(port.accesses, expected);
}

TEST_F(LiteWire, ReadByteIs57AccessesInOrder) {
  // sync 0, low nibble 5 (status 0x28), high nibble 0xA (status 0x50).
  port.answers = {0x00, 0x28, 0x50};
  EXPECT_EQ(driver.ReadByte(0x5555), 0xA5);
  std::vector<TPortAccess> expected = LpcStart(4, 0x5555);
  Append(expected, Clock(0xF));
  Append(expected, ClockReleased(0xF));
  // Only the falling edge is written before the sample; the 0xFF that starts the next group
  // completes that clock, and another 0xFF and 0xBF begin the following one. Here the low nibble
  // comes first, the reverse of the Pro boards.
  Append(expected, DataWrites({0xFF, 0xBF}));
  expected.push_back(In(kStatus, 0x00));
  Append(expected, DataWrites({0xFF, 0xFF, 0xBF}));
  expected.push_back(In(kStatus, 0x28));
  Append(expected, DataWrites({0xFF, 0xFF, 0xBF}));
  expected.push_back(In(kStatus, 0x50));
  Append(expected, LpcTurnaroundBack());
  EXPECT_EQ(port.accesses.size(), 57u);
  EXPECT_EQ(port.accesses, expected);
  EXPECT_EQ(HostNibbles(port.accesses), (std::vector<uint8_t>{4, 0, 0, 0, 0, 5, 5, 5, 5, 0xF, 0xF, 0xF}));
  EXPECT_EQ(port.accesses.back(), Out(kData, 0x7F));
}

TEST_F(LiteWire, WriteByteIs55AccessesWithDataLowNibbleFirst) {
  driver.WriteByte(0x5555, 0xA0);
  std::vector<TPortAccess> expected = LpcStart(6, 0x5555);
  // Data 0xA0 goes out as 0x0 and then 0xA. With 30 writes for start and address, 6 for data, 6
  // for the turnaround, 3 for the sync and 10 to return the bus, the cycle has 55 accesses.
  Append(expected, Clock(0x0));
  Append(expected, Clock(0xA));
  Append(expected, Clock(0xF));
  Append(expected, ClockReleased(0xF));
  Append(expected, DataWrites({0xFF, 0xBF}));
  expected.push_back(In(kStatus, 0x00));
  Append(expected, LpcTurnaroundBack());
  EXPECT_EQ(port.accesses.size(), 55u);
  EXPECT_EQ(port.accesses, expected);
  EXPECT_EQ(HostNibbles(port.accesses), (std::vector<uint8_t>{6, 0, 0, 0, 0, 5, 5, 5, 5, 0x0, 0xA, 0xF, 0xF, 0xF}));
}

TEST_F(LiteWire, BadSyncWarnsAndAbortsUnlessQuiet) {
  port.idle = 0x78;  // every sample 1111: sync 0x0F
  EXPECT_THROW(driver.ReadByte(0), ESilentAbort);
  EXPECT_EQ(observer.statuses, std::vector<std::string>{"Error: SYNC=0x0F"});
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Last().text, "Error: SYNC=0x0F\r\nThis is usually caused by a bad parallel cable.");
  EXPECT_EQ(messages.Last().kind, mkWarning);
  EXPECT_EQ(messages.Last().buttons, mbsOK);

  observer.statuses.clear();
  messages.Clear();
  // Quiet drops the message box and the abort but keeps the status line; the read then goes on and
  // returns what was sampled, here 0xFF.
  driver.SetQuiet(true);
  EXPECT_EQ(driver.ReadByte(0), 0xFF);
  EXPECT_EQ(observer.statuses, std::vector<std::string>{"Error: SYNC=0x0F"});
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(LiteWire, BadSyncOnWriteIsCheckedAfterTheWholeCycle) {
  port.idle = 0x08;  // sync 0001
  EXPECT_THROW(driver.WriteByte(0, 0), ESilentAbort);
  // All 55 accesses are made before the abort, so the bus has been handed back to the host when
  // the exception leaves the driver.
  EXPECT_EQ(port.accesses.size(), 55u);
  EXPECT_EQ(observer.statuses, std::vector<std::string>{"Error: SYNC=0x01"});
}

TEST_F(LiteWire, WaitReadyReadsTheByteAtItsAddress) {
  // Each poll is a read cycle: sync, low, high. Bit 6 is the high nibble's bit 2 (status bit 5).
  for (uint8_t high : {0x20, 0x00, 0x00, 0x00, 0x00}) port.answers.insert(port.answers.end(), {0x00, 0x00, high});
  driver.WaitReady(0x12345);
  EXPECT_EQ(port.Reads(), 15u);
  EXPECT_EQ(port.accesses.size(), 5u * 57u);
  EXPECT_EQ(observer.abortChecks, 4u);
  std::vector<uint8_t> nibbles = HostNibbles(std::vector<TPortAccess>(port.accesses.begin(), port.accesses.begin() + 57));
  EXPECT_EQ(std::vector<uint8_t>(nibbles.begin(), nibbles.begin() + 9), (std::vector<uint8_t>{4, 0, 0, 0, 1, 2, 3, 4, 5}));
}

namespace {
// The three status samples of a read cycle answering `value`: sync 0, low nibble, high nibble.
std::vector<uint8_t> LpcByte(uint8_t value) {
  // Both shifts bring a nibble to status bits 3 to 6. 0xC1 becomes 0x00, 0x08, 0x60.
  return {0x00, static_cast<uint8_t>((value & 0x0F) << 3), static_cast<uint8_t>((value & 0xF0) >> 1)};
}
void Queue(TRecordingPort& port, const std::vector<uint8_t>& values) {
  port.answers.insert(port.answers.end(), values.begin(), values.end());
}
}  // namespace

// The last poll of the wait read the byte at its address after the chip had
// finished: that is the read-back, with no further cycle.
TEST_F(LiteWire, ProgramByteComparesTheLastPollWithNoFurtherCycle) {
  Queue(port, {0x00, 0x00, 0x00, 0x00});  // sync of the four write cycles
  Queue(port, LpcByte(0xC1));             // P: busy, DQ6 = 1
  // The first 0x81 is a toggle against 0xC1, the other three are matches. The last of them is also
  // the byte compared with the programmed value.
  for (int i = 0; i < 4; ++i) Queue(port, LpcByte(0x81));
  driver.ProgramByte(0x12345, 0x81);
  EXPECT_EQ(port.accesses.size(), 4u * 55u + 5u * 57u);
  // An answer left in the queue would mean that the driver made fewer reads than expected.
  EXPECT_TRUE(port.answers.empty());
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(LiteWire, ProgramByteReportsALastPollThatDiffers) {
  Queue(port, {0x00, 0x00, 0x00, 0x00});
  for (int i = 0; i < 4; ++i) Queue(port, LpcByte(0x80));  // the cell took 0x80
  // Read again until three reads in a row agree: not a line that flipped.
  for (int i = 0; i < 2; ++i) Queue(port, LpcByte(0x80));
  // The 64 KB around it, read whole: every data line at both levels, so the
  // byte is a cell that did not take, not a stuck line.
  for (uint32_t i = 0; i < 0x10000; ++i) Queue(port, LpcByte(static_cast<uint8_t>(i * 37 + (i >> 8))));
  // The board still answers when asked for its code: the writes and polls
  // that leave the chip reading first, then the identification.
  Queue(port, {0x00});
  for (int i = 0; i < 4; ++i) Queue(port, LpcByte(0x80));
  Queue(port, {0x00, 0x00, 0x00});
  Queue(port, {0x00, 0x00, 0x00});
  Queue(port, LpcByte(0x01));
  Queue(port, LpcByte(0xD5));
  Queue(port, {0x00});
  EXPECT_THROW(driver.ProgramByte(0x12345, 0x81), ESilentAbort);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Last().text, "Error at flash address 0x012345\r\n\r\nRead [80], Expecting [81]");
}

// Data bit 5 of the polled byte is the chip's failure flag.
TEST_F(LiteWire, WaitReadyFailsWhenTheChipSetsDq5AndKeepsToggling) {
  Queue(port, LpcByte(0x00));
  Queue(port, LpcByte(0x60));  // toggled, DQ5
  Queue(port, LpcByte(0x20));  // toggles again, DQ5 still set
  Queue(port, LpcByte(0x60));  // and again
  Queue(port, {0x00});         // sync of the reset command
  for (int i = 0; i < 2; ++i) Queue(port, LpcByte(0x12));  // reading again
  EXPECT_THROW(driver.WaitReady(0x0ABCDE), ESilentAbort);
  EXPECT_EQ(port.accesses.size(), 4u * 57u + 55u + 2u * 57u);
  std::vector<TPortAccess> reset(port.accesses.begin() + 4 * 57, port.accesses.begin() + 4 * 57 + 55);
  EXPECT_EQ(HostNibbles(reset), (std::vector<uint8_t>{6, 0, 0, 0, 0, 0, 0, 0, 0, 0x0, 0xF, 0xF, 0xF, 0xF}));
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Last().text,
            "The chip reported a failed program or erase at flash address 0x0ABCDE.\r\nThe reset command returned "
            "it to reading; what that operation was to change may be changed only in part.");
  EXPECT_EQ(messages.Last().kind, mkError);
}

// A read in a run: the same LPC cycle with each clock written as two
// accesses (nibble with the falling edge, then the rising edge).
TEST_F(LiteWire, ReadNextByteIs37AccessesInOrder) {
  driver.SetFraming(TFraming::FastReads);  // set once a board has proven it
  port.answers = {0x00, 0x28, 0x50};  // sync 0, low nibble 5, high nibble 0xA
  EXPECT_EQ(driver.ReadNextByte(0x5555), 0xA5);
  std::vector<TPortAccess> expected = DataWrites({0x10, 0x50, 0x34, 0x74});
  for (uint8_t n : {0, 0, 0, 0, 5, 5, 5, 5}) Append(expected, DataWrites({uint8_t(0x30 + n), uint8_t(0x70 + n)}));
  Append(expected, DataWrites({0x3F, 0x7F, 0xBF, 0xFF}));
  for (uint8_t s : {0x00, 0x28, 0x50}) {
    expected.push_back(Out(kData, 0xBF));
    expected.push_back(In(kStatus, s));
    expected.push_back(Out(kData, 0xFF));
  }
  Append(expected, DataWrites({0xBF, 0xFF, 0x3F, 0x7F}));
  EXPECT_EQ(port.accesses.size(), 37u);
  EXPECT_EQ(port.accesses, expected);

  // A bad sync is reported as by ReadByte.
  port.idle = 0x78;
  EXPECT_THROW(driver.ReadNextByte(0), ESilentAbort);
  EXPECT_EQ(messages.Last().text, "Error: SYNC=0x0F\r\nThis is usually caused by a bad parallel cable.");
}

// The fast framing's write: the cycle of WriteByte, each host clock written
// as two accesses (lines with the clock low, then high), the sync sampled
// after the falling edge as ReadNextByte samples it.
TEST_F(LiteWire, FastWriteByteIs35AccessesInOrder) {
  driver.SetFraming(TFraming::Fast);
  driver.WriteByte(0x5555, 0xA0);
  std::vector<TPortAccess> expected = DataWrites({0x10, 0x50, 0x36, 0x76});
  // Eight address nibbles, then the data byte 0xA0 low nibble first, sent with the same two-access
  // clock.
  for (uint8_t n : {0, 0, 0, 0, 5, 5, 5, 5, 0x0, 0xA}) Append(expected, DataWrites({uint8_t(0x30 + n), uint8_t(0x70 + n)}));
  Append(expected, DataWrites({0x3F, 0x7F, 0xBF, 0xFF}));
  expected.push_back(Out(kData, 0xBF));
  expected.push_back(In(kStatus, 0x00));
  expected.push_back(Out(kData, 0xFF));
  Append(expected, DataWrites({0xBF, 0xFF, 0x3F, 0x7F}));
  EXPECT_EQ(port.accesses.size(), 35u);
  EXPECT_EQ(port.accesses, expected);
  // The other framings write as described; the described one also reads so.
  port.Clear();
  // FastReads shortens only reads in a run, so a write still takes 55 accesses; Described turns
  // off the short read as well, giving the 57 of ReadByte.
  driver.SetFraming(TFraming::FastReads);
  driver.WriteByte(0x5555, 0xA0);
  EXPECT_EQ(port.accesses.size(), 55u);
  port.Clear();
  driver.SetFraming(TFraming::Described);
  driver.ReadNextByte(0x5555);
  EXPECT_EQ(port.accesses.size(), 57u);
}

// The smart write's program on the Lite: four write cycles (two in unlock
// bypass), one read cycle at the byte that confirms it, and one more that is
// the read-back; each in the session's framing.
TEST_F(LiteWire, ProgramPolledPollsOnceAndReadsBackOnce) {
  struct TCase {
    TFraming framing;
    bool bypass;
    size_t accesses;
  };
  for (const TCase c : {TCase{TFraming::Fast, false, 4 * 35 + 37 + 37}, TCase{TFraming::Fast, true, 2 * 35 + 37 + 37},
                        TCase{TFraming::Described, false, 4 * 55 + 57 + 57},
                        TCase{TFraming::Described, true, 2 * 55 + 57 + 57}}) {
    SCOPED_TRACE(std::string(FramingName(c.framing)) + (c.bypass ? ", unlock bypass" : ""));
    driver.SetFraming(c.framing);
    port.Clear();
    // Reads of 0: bit 7 as the byte 0x5A has it, the chip done at once.
    const uint8_t read = c.bypass ? driver.ProgramBypassedPolled(0x12345, 0x5A) : driver.ProgramPolled(0x12345, 0x5A);
    EXPECT_EQ(read, 0x00);
    EXPECT_EQ(port.accesses.size(), c.accesses);
    EXPECT_EQ(port.Reads(), (c.bypass ? 2u : 4u) + 2u * 3u)
        << "a sync sample in each write cycle, three samples in each of two read cycles";
  }
}

TEST_F(LiteWire, NeverTouchesTheControlRegister) {
  driver.Open();
  driver.ReadByte(0x1234);
  driver.WriteByte(0x1234, 0x56);
  driver.SendChipErase();
  driver.ReadDeviceCode();
  driver.Close();
  for (const auto& a : port.accesses) {
    if (a.out) EXPECT_EQ(a.port, kData);
    else EXPECT_EQ(a.port, kStatus);
  }
}

TEST_F(LiteWire, SelectBankModeTouchesNoRegisterAndShowsNothing) {
  // Unlike the Pro drivers, which refuse -1 and 7, this one accepts any number here and does
  // nothing with it.
  for (int mode = -1; mode <= 7; ++mode) driver.SelectBankMode(mode);
  EXPECT_TRUE(port.accesses.empty());
  EXPECT_TRUE(observer.statuses.empty());
  uint32_t address = 0x1111, size = 0x2222;
  EXPECT_EQ(driver.GetBankModeRange(0, address, size), -1);
  EXPECT_EQ(address, 0x1111u);
  EXPECT_EQ(size, 0x2222u);
}

TEST_F(LiteWire, ReadDeviceCodeOfAChipAnswering01D5) {
  port.answers = {0x00,                                // 0xFF: sync of the write
                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // four polls that settle at once
                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                  0x00, 0x00, 0x00,                    // 0xF0 and the unlock bypass reset
                  0x00, 0x00, 0x00,                    // unlock pair and 0x90: sync of each write
                  0x00, 0x08, 0x00,                    // manufacturer 0x01
                  0x00, 0x28, 0x68};                   // device 0xD5
  EXPECT_EQ(driver.ReadDeviceCode(), 0x01D5);
}

TEST_F(LiteWire, EraseRangeAwayFromZeroDoesNothingAtAll) {
  // This driver has no sector erase, and a range that does not start at 0 is passed over silently:
  // no status, no step, no message and no exception.
  driver.EraseRange(0x80000, 0x80000);
  EXPECT_TRUE(port.accesses.empty());
  EXPECT_TRUE(observer.statuses.empty());
  EXPECT_TRUE(observer.steps.empty());
  EXPECT_TRUE(messages.Messages().empty());
}

// ---------------------------------------------------------------------------
// The framework

namespace {

// The values expected of one driver. A new board needs a row in kDrivers to be run through all the
// Framework tests.
struct TDriverCase {
  const char* name;
  std::function<std::unique_ptr<TAldraFlasher>()> make;
  const char* chipName;
  int32_t flashSize;
  uint32_t halfFlashSize;
  TBankSizeClass minBankClass;
  int32_t deviceCode;
  bool sectorErase;
  uint8_t detectResult;
};

const TDriverCase kDrivers[] = {
    {"OrvikPro", [] { return std::make_unique<TOrvikProFlasher>(); }, "Orvik Pro", 0x200000, 0x100000, bs256K, 0x01AD,
     true, 2},
    {"AldraPro", [] { return std::make_unique<TAldraProFlasher>(); }, "Aldra Pro", 0x100000, 0x80000, bs256K, 0x01D5,
     true, 2},
    {"AldraLite", [] { return std::make_unique<TAldraLiteFlasher>(); }, "Aldra Lite", 0x100000, 0x80000, bs512K,
     0x01D5, false, 3},
};

class Framework : public ::testing::TestWithParam<TDriverCase> {
 protected:
  void SetUp() override { driver = GetParam().make(); }
  TRecordingPort port;
  TPortScope scope{&port};
  std::unique_ptr<TAldraFlasher> driver;
};

INSTANTIATE_TEST_SUITE_P(Boards, Framework, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Data# polling, read by read: bit 7 as the byte has it is done; a toggle
// bit that stands still while bit 7 is wrong is a chip reading the array (the
// byte did not take); the failure flag counts only set in three reads in a
// row that still toggle.
TEST(DataPoll, VerdictsReadByRead) {
  using V = TDataPoll::TVerdict;
  struct TCase {
    const char* what;
    uint8_t value;
    std::vector<uint8_t> reads;
    std::vector<V> verdicts;
  };
  const TCase cases[] = {
      {"done at once", 0x5A, {0x5A}, {V::Done}},
      {"bit 7 alone decides", 0x80, {0x80 | 0x40 | 0x20}, {V::Done}},
      {"busy, then done", 0x5A, {0xC0, 0x80, 0x5A}, {V::Busy, V::Busy, V::Done}},
      {"busy with bit 7 of 0x80 low", 0x80, {0x40, 0x00, 0x40, 0x80}, {V::Busy, V::Busy, V::Busy, V::Done}},
      {"the array, not the byte", 0x5A, {0xC3, 0xC3}, {V::Busy, V::NotBusy}},
      {"a toggle seen once, then still", 0x5A, {0xC0, 0x80, 0x80}, {V::Busy, V::Busy, V::NotBusy}},
      {"the failure flag, toggling", 0x00, {0xE0, 0xA0, 0xE0}, {V::Busy, V::Busy, V::Failed}},
      {"the flag once: a flaky line", 0x00, {0xE0, 0x80, 0xC0, 0x80}, {V::Busy, V::Busy, V::Busy, V::Busy}},
      {"the flag, then done", 0x00, {0xE0, 0xA0, 0x00}, {V::Busy, V::Busy, V::Done}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TDataPoll poll(c.value);
    std::vector<V> got;
    for (uint8_t r : c.reads) got.push_back(poll.Next(r));
    EXPECT_EQ(got, c.verdicts);
  }
}

TEST_P(Framework, Constants) {
  const TDriverCase& c = GetParam();
  EXPECT_EQ(driver->GetChipName(), c.chipName);
  EXPECT_EQ(driver->FlashSize(), c.flashSize);
  // Asks again through the base interface, so both ways of calling must give the same size.
  EXPECT_EQ(static_cast<IFlashCapacity&>(*driver).FlashSize(), c.flashSize);
  EXPECT_EQ(driver->HalfFlashSize(), c.halfFlashSize);
  EXPECT_EQ(driver->MinBankClass(), c.minBankClass);
  EXPECT_EQ(driver->ExpectedDeviceCode(), c.deviceCode);
  EXPECT_EQ(driver->SupportsSectorErase(), c.sectorErase);
  EXPECT_EQ(driver->DetectResult(), c.detectResult);
  EXPECT_EQ(driver->PortAddress(), 0x378);
  EXPECT_FALSE(driver->Quiet());
  // Creating a driver and asking for its constants must not touch the hardware.
  EXPECT_TRUE(port.accesses.empty());
}

TEST_P(Framework, ImageCapacityFollowsTheDriver) {
  TFlashImage image;
  // With no flasher attached the image falls back to 0x200000, the size of the largest board in
  // the table.
  EXPECT_EQ(image.Capacity(), 0x200000u);
  // A plain pointer: the fixture's unique_ptr stays the owner and outlives the local image.
  image.Flasher = driver.get();
  EXPECT_EQ(image.Capacity(), static_cast<uint32_t>(GetParam().flashSize));
}

TEST_P(Framework, ObserverReadWithNoneSetIsOneNullObserver) {
  IFlashObserver& first = driver->Observer();
  IFlashObserver& second = driver->Observer();
  EXPECT_EQ(&first, &second);
  EXPECT_NE(dynamic_cast<TNullObserver*>(&first), nullptr);
  first.CheckAbort();  // never aborts
  TRecordingObserver mine;
  driver->SetObserver(&mine);
  EXPECT_EQ(&driver->Observer(), &mine);
  // Setting null does not leave the driver without an observer; it goes back to the null one, so
  // callers may use Observer() without a check.
  driver->SetObserver(nullptr);
  EXPECT_NE(dynamic_cast<TNullObserver*>(&driver->Observer()), nullptr);
}

TEST_P(Framework, DataPortAndStatusPort) {
  driver->SetPortAddress(0x278);
  driver->WriteDataPort(0x5A);
  port.answers = {0x42};
  EXPECT_EQ(driver->ReadStatusPort(), 0x42);
  EXPECT_EQ(port.accesses, (std::vector<TPortAccess>{Out(0x278, 0x5A), In(0x279, 0x42)}));
}

TEST_P(Framework, OnlyTheLow16BitsOfThePortAddressReachThePort) {
  // 0x10378 must be cut to 0x0378, as a port number has 16 bits.
  driver->SetPortAddress(0x10378);
  driver->WriteDataPort(1);
  EXPECT_EQ(port.accesses, std::vector<TPortAccess>{Out(0x378, 1)});
}

TEST_P(Framework, BlockOperationsRefuseACountLargerThanTheirData) {
  std::vector<uint8_t> data(0x1000, 0xFF);
  // 0x1100 is a whole number of 0x100 blocks, so only the comparison with the 0x1000 bytes of data
  // can refuse it.
  EXPECT_THROW(driver->ProgramBlock(data.data(), data.size(), 0, 0x1100), EAldraError);
  EXPECT_THROW(driver->VerifyBlock(data.data(), data.size(), 0, 0x1100), EAldraError);
  EXPECT_THROW(driver->ProgramBlock(nullptr, 0, 0, 0x100), EAldraError);
  EXPECT_THROW(driver->VerifyBlock(nullptr, 0, 0, 0x100), EAldraError);
  // The check comes before any traffic, so a refused call leaves the chip as it was.
  EXPECT_TRUE(port.accesses.empty());
}

TEST_P(Framework, BlockOperationsRefusePartBlocks) {
  std::vector<uint8_t> data(0x1000, 0xFF);
  TMemoryStream stream;
  // These counts fit in the data but are not multiples of 0x100, so here it is the block rule that
  // refuses them.
  EXPECT_THROW(driver->ProgramBlock(data.data(), data.size(), 0, 0x180), EAldraError);
  EXPECT_THROW(driver->VerifyBlock(data.data(), data.size(), 0, 0x101), EAldraError);
  EXPECT_THROW(driver->ReadToStream(stream, 0, 0x10), EAldraError);
  EXPECT_TRUE(port.accesses.empty());
}

TEST_P(Framework, VerifyOfNothingShowsItsStatusAndComparesNothing) {
  TRecordingObserver observer;
  driver->SetObserver(&observer);
  // A count of 0 passes both the size and the block check even with null data, unlike the null
  // pointer with 0x100 bytes refused above.
  driver->VerifyBlock(nullptr, 0, 0x40000, 0);
  EXPECT_EQ(observer.statuses, std::vector<std::string>{"Verifying 0KB at 0x040000..."});
  EXPECT_TRUE(port.accesses.empty());
}
