// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/uCliDoctor.h"

#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "base/uFormat.h"
#include "chip/uDetectAldra.h"
#include "chip/uFramingProof.h"
#include "cli/uCliExit.h"

namespace aldrabm {

namespace {

// Writes a plain-text diagnosis of the parallel port setup and returns an exit code telling
// whether a board answered. RunDoctor first reports what the system offers: direct port I/O, then
// the devices collected by GatherPorts, then the back end that automatic choice would give. It
// then opens a session on the configured back end and probes the addresses from BasesToTry one by
// one, rereading the device code of a board that answers and comparing framings if the code is
// steady. The port facts gathered at the start feed both the device report and the address list.
std::string Hex(uint32_t value) { return Format("0x%x", {value}); }
std::string Code(int32_t code) { return Format("0x%0.4x", {code}); }
// Takes an error number of either sign, because the raw port calls are compared with positive
// errno values and the ppdev ones with negative values.
std::string ErrorText(int err) { return std::strerror(err < 0 ? -err : err); }

void Line(std::FILE* out, const std::string& text) { std::fprintf(out, "%s\n", text.c_str()); }

// One parallel port as the system shows it: a device in devRoot, an entry in
// procRoot, or both.
struct TPortFacts {
  int number = 0;
  bool listed = false;  // procRoot/parportN/base-addr reads
  // Stays 0 unless listed is set, so listed must be tested before the address is shown or used.
  uint16_t base = 0;
  bool device = false;  // devRoot/parportN exists
  std::string path;
  int openError = 0;    // 0: opens and claims
  // Tells whose error openError holds: true when the device opened but the claim failed, false
  // when opening itself failed.
  bool claimFailed = false;
};

bool ParportNumber(const std::string& name, int& number) {
  // The bare name "parport" has 7 characters and no number, so it is rejected here. "parport12"
  // passes and gives 12.
  if (name.size() <= 7 || name.compare(0, 7, "parport") != 0) return false;
  const std::string digits = name.substr(7);
  // At most three digits keeps stoi far from overflow, and the digits-only test means it cannot
  // throw on other text.
  if (digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  number = std::stoi(digits);
  return true;
}

std::vector<TPortFacts> GatherPorts(const TPortEnvironment& env) {
  namespace fs = std::filesystem;
  // Keyed by port number, so a port found in both places becomes one record with listed and device
  // set, and the report comes out in ascending order.
  std::map<int, TPortFacts> ports;
  for (const TParportInfo& p : ListParports(env.procRoot, env.devRoot)) {
    TPortFacts& f = ports[p.number];
    f.number = p.number;
    f.listed = true;
    f.base = p.base;
  }
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable devRoot from throwing; the loop then
  // simply ends and the listed ports remain.
  for (fs::directory_iterator it(env.devRoot, ec), end; !ec && it != end; it.increment(ec)) {
    int number = 0;
    if (!ParportNumber(it->path().filename().string(), number)) continue;
    TPortFacts& f = ports[number];
    f.number = number;
    f.device = true;
  }
  IPpdevIo& io = env.ppdev ? *env.ppdev : SystemPpdevIo();
  std::vector<TPortFacts> list;
  for (auto& [number, f] : ports) {
    // Filled in even without a device, because the report names the path that is absent.
    f.path = env.devRoot + "/parport" + std::to_string(number);
    if (f.device) {
      const int fd = io.Open(f.path);
      if (fd < 0) {
        f.openError = fd;
      } else {
        // Opening alone does not show that the port is free, so it is claimed as well. A
        // successful claim is released at once and the descriptor closed in either case, leaving
        // the port available for the probing later in the run.
        const int rc = io.Claim(fd);
        if (rc == 0)
          io.Release(fd);
        else
          f.openError = rc, f.claimFailed = true;
        io.Close(fd);
      }
    }
    list.push_back(f);
  }
  return list;
}

std::string GroupOf(const std::string& path) {
  struct stat st {};
  // When the device cannot be examined the advice falls back to the group "lp"; a group id without
  // a name is given as its number.
  if (stat(path.c_str(), &st) != 0) return "lp";
  const group* g = getgrgid(st.st_gid);
  return g && g->gr_name ? g->gr_name : std::to_string(st.st_gid);
}

// Direct port I/O: asks for the permission window once and gives it back.
void ReportDirect(const TDoctorSetup& setup, std::FILE* out) {
  IRawPortIo& io = setup.env.raw ? *setup.env.raw : SystemRawPortIo();
  // Three consecutive ports starting at the base are requested, for example 0x378 to 0x37A. The
  // call below gives back the same range.
  const int err = io.Ioperm(setup.portAddress, 3, true);
  if (err == 0) {
    io.Ioperm(setup.portAddress, 3, false);
    Line(out, "Direct port I/O: possible at " + Hex(setup.portAddress) + ".");
    return;
  }
  std::string why;
  if (err == EPERM || err == EACCES)
    why = "no permission; it needs root or the capability CAP_SYS_RAWIO (ppdev needs neither)";
  else if (err == ENOSYS)
    why = "this kernel or processor offers no port I/O (ioperm: " + ErrorText(err) +
          "); a virtual machine or a container usually has none";
  else if (err == EINVAL && setup.portAddress + 3 > 0x400)
    why = "ioperm reaches only ports below 0x400; use ppdev for a card at " + Hex(setup.portAddress);
  else
    why = "ioperm fails: " + ErrorText(err);
  Line(out, "Direct port I/O: not possible: " + why + ".");
}

// Returns the device that ppdev would open for the port in use, as
// CreatePortBackend picks it: the port at that address, else the first that opens.
std::string ReportDevices(const TDoctorSetup& setup, const std::vector<TPortFacts>& ports, std::FILE* out) {
  if (ports.empty()) {
    Line(out, "Parallel port devices: none (no " + setup.env.devRoot + "/parport*, nothing in " +
                  setup.env.procRoot + ").");
    Line(out,
         "  A PC without a parallel port needs a PCI or PCIe parallel port card; its kernel modules are\n"
         "  parport_pc and ppdev ('sudo modprobe parport_pc ppdev').");
    return "";
  }
  Line(out, "Parallel port devices:");
  bool anyMissing = false;
  std::string pick;
  for (const TPortFacts& f : ports) {
    std::string text = "  " + (f.device ? f.path : "parport" + std::to_string(f.number));
    if (f.listed)
      text += " at " + Hex(f.base);
    else
      text += ": base address unknown (not listed in " + setup.env.procRoot + ")";
    if (!f.device) {
      text += ": no device " + f.path;
      anyMissing = true;
    } else if (f.openError == 0) {
      text += ": opens and claims";
      // The first usable listed port is taken, then replaced if a later one sits at the address in
      // use. With parport0 at 0x378 and parport1 at 0x278, both usable, an address of 0x278 ends
      // with parport1. A port with unknown base is never picked.
      if (f.listed && (pick.empty() || f.base == setup.portAddress)) pick = f.path;
    } else if (f.claimFailed) {
      text += ": opens, but cannot be claimed (" + ErrorText(f.openError) +
              "); another program or driver holds the port";
    } else if (f.openError == -EACCES || f.openError == -EPERM) {
      const std::string group = GroupOf(f.path);
      text += ": you may not open it (" + ErrorText(f.openError) + "); it belongs to the group " + group +
              ": add yourself with 'sudo adduser $USER " + group + "', then log in again";
    } else {
      text += ": does not open (" + ErrorText(f.openError) + ")";
    }
    Line(out, text + ".");
  }
  if (anyMissing) Line(out, "  A port without its device needs the module ppdev ('sudo modprobe ppdev').");
  return pick;
}

const char* AutoPick(IPortBackend* backend) {
  if (dynamic_cast<TDirectPortBackend*>(backend)) return "direct";
  if (dynamic_cast<TPpdevPortBackend*>(backend)) return "ppdev";
  return "none";
}

// Sets a driver quiet for a scope, so a bad sync shows no box and aborts nothing.
class TQuietScope {
 public:
  // was_ is read before the driver is silenced, so the destructor restores the earlier state
  // instead of always turning messages back on, also when an exception leaves the scope.
  explicit TQuietScope(TAldraFlasher& f) : f_(f), was_(f.Quiet()) { f.SetQuiet(true); }
  ~TQuietScope() { f_.SetQuiet(was_); }
  TQuietScope(const TQuietScope&) = delete;
  TQuietScope& operator=(const TQuietScope&) = delete;

 private:
  TAldraFlasher& f_;
  bool was_;
};

// The known base addresses in the order they are tried, each once.
std::vector<uint16_t> BasesToTry(const TDoctorSetup& setup, const std::vector<TPortFacts>& ports) {
  // These three come first whatever the system lists. With ports listed at 0x378 and 0xD010 and an
  // address in use of 0x278, only 0xD010 is appended, giving four addresses. A base of 0 is
  // dropped.
  std::vector<uint16_t> bases = {0x378, 0x278, 0x3BC};
  auto add = [&](uint16_t b) {
    if (b != 0 && std::find(bases.begin(), bases.end(), b) == bases.end()) bases.push_back(b);
  };
  for (const TPortFacts& f : ports)
    if (f.listed) add(f.base);
  add(setup.portAddress);
  return bases;
}

// The proof every command makes, on the device code and the first 64 KB.
std::string FramingLine(TAldraFlasher& board) {
  constexpr uint32_t kSpan = 0x10000;
  // Compares the two framings over 0x10000 bytes, that is 65536, from address 0. A difference is
  // reported first; agreement counts as evidence only if the bytes read varied enough to tell the
  // framings apart.
  const TFramingProof proof = ProveFastFraming(board, 0, kSpan);
  const TFramingComparison& c = proof.comparison;
  const std::string what = "the device code and 64 KB at 0x000000";
  if (!c.same)
    return Format("Framings: the fast framing reads %s 0x%0.2x where the described one reads 0x%0.2x; this board "
                  "does not follow it, and every command reads it in the described framing.",
                  {c.idDiffers ? std::string("the device code as") : Format("the byte at 0x%0.6x as",
                                                                             {c.firstDifference}),
                   c.fast, c.described});
  if (!c.varied || proof.Unshown() != lpCount)
    return "Framings: the described and the fast framing read " + what + " alike, but those bytes hold one value "
           "only, which proves nothing; every command proves the framing on its own range.";
  return "Framings: the described and the fast framing read " + what + " alike (" +
         FormatThousands(static_cast<long long>(c.compared)) + " bytes).";
}

}  // namespace

int RunDoctor(const TDoctorSetup& setup, std::FILE* out) {
  Line(out, "Settings and dictionary: " + setup.programDir + " (aldrabm.ini, bios.ini)");
  ReportDirect(setup, out);
  const std::vector<TPortFacts> ports = GatherPorts(setup.env);
  const std::string ppdevPick = ReportDevices(setup, ports, out);
  Line(out, "Port address in use: " + Hex(setup.portAddress) + " (" + setup.portSource + ").");

  {
    // Only the address is set, leaving the kind at its default, so this shows the automatic choice
    // even when another back end is configured. The object is closed within this block, before the
    // session below opens the back end really used.
    TPortSpec autoSpec;
    autoSpec.base = setup.portAddress;
    std::unique_ptr<IPortBackend> chosen = CreatePortBackend(autoSpec, setup.env);
    std::string text = std::string("auto would pick: ") + AutoPick(chosen.get());
    if (auto* none = dynamic_cast<TUnavailablePort*>(chosen.get()))
      text += " (" + none->Reason() + ")";
    else if (dynamic_cast<TPpdevPortBackend*>(chosen.get()) && !ppdevPick.empty())
      text += " (" + ppdevPick + ")";
    Line(out, text + ".");
    chosen->Close();
  }

  const TPortSpec spec = ParsePortSpec(setup.backend);
  std::string inUse = "Back end in use: " + setup.backend + " (" + setup.backendSource + ")";
  if (spec.kind == TPortSpec::TKind::Sim) inUse += ": a virtual board answering at " + Hex(spec.base);
  Line(out, inUse + ".");

  // A probe is port traffic like any other: it must not cut into another
  // program's write, so each address is held only while it is probed.
  TBoardSharing sharing;
  sharing.mode = TBoardSharing::TMode::EachUse;
  TPortSession session(setup.backend, setup.trace, setup.env, sharing);
  IPortBackend* backend = session.Backend();
  // Without a usable back end no probe can mean anything, so the run ends here with the same exit
  // code as a search that found no board.
  if (!backend->IsDriverInstalled()) {
    std::string reason;
    if (auto* none = dynamic_cast<TUnavailablePort*>(backend)) reason = " (" + none->Reason() + ")";
    Line(out, "No detection: the back end in use reaches no port" + reason + ".");
    Line(out, "No board found.");
    session.Close();
    return ecNoBoard;
  }
  // Null for any other back end, which turns off the device check in the loop and lets every
  // address be probed.
  auto* ppdev = dynamic_cast<TPpdevPortBackend*>(backend);

  TAldraFlashDetector detector;
  detector.SetProbeOrder(2);  // Aldra Pro, Orvik Pro, Aldra Lite, as both programs probe
  detector.SetBoardModel(setup.boardModel);
  std::vector<std::string> found;
  for (uint16_t base : BasesToTry(setup, ports)) {
    std::string text = "Detection at " + Hex(base) + ": ";
    // ppdev reaches a port through its device, so an address that matches none of its ports is
    // reported and passed over without a probe.
    if (ppdev && std::none_of(ppdev->Ports().begin(), ppdev->Ports().end(),
                              [&](const TParportInfo& p) { return p.base == base; })) {
      Line(out, text + "no parallel port device at this address.");
      continue;
    }
    // Lives until the end of this loop pass, so the hold covers the detection, the rereads and the
    // framing comparison. An address in use elsewhere is skipped with its reason.
    TBoardUse use(base, TBoardUse::TIfBusy::Skip);
    if (!use.Held()) {
      Line(out, text + use.BusyText());
      continue;
    }
    detector.SetPortAddress(base);
    const uint8_t result = detector.Detect();
    // Results 2 and 3 are the ones treated as a board that answered. The code read is shown for a
    // failure only when a board model was set.
    if (result != 2 && result != 3) {
      text += "no board answered";
      if (setup.boardModel != 0) text += " (device code read: " + Code(detector.LastFlashID()) + ")";
      Line(out, text + ".");
      continue;
    }
    TAldraFlasher& board = *detector.CurrentFlasher();
    const int32_t detected = detector.LastFlashID();
    int32_t codes[3];
    {
      TQuietScope quiet(board);
      for (int32_t& c : codes) c = board.ReadDeviceCode();
    }
    // Each reread is compared with the code from detection, not with the other rereads: three
    // equal values that differ from it still count as unsteady.
    const bool steady = std::all_of(std::begin(codes), std::end(codes), [&](int32_t c) { return c == detected; });
    text += board.GetChipName() + " answered, device code " + Code(detected) + "; ";
    if (steady)
      text += "three more reads agreed.";
    else
      text += "three more reads disagreed (" + Code(codes[0]) + ", " + Code(codes[1]) + ", " + Code(codes[2]) +
              "): a flaky cable or connection. Do not write to the board until it reads steadily.";
    Line(out, text);
    // The framing comparison is left out for an unsteady board, where a difference could come from
    // the connection instead of the framing.
    if (steady) Line(out, FramingLine(board));
    // An unsteady board is listed too, so it still makes the run end with ecSuccess; the warning
    // is in its detection line.
    found.push_back(board.GetChipName() + " at " + Hex(base));
  }
  session.Close();

  if (found.empty()) {
    Line(out, "No board found.");
    // The advice about power and cable is left out for the virtual board, which has neither.
    if (spec.kind != TPortSpec::TKind::Sim)
      Line(out, "  Check that the board is powered and its cable firmly plugged in at both ends.");
    return ecNoBoard;
  }
  std::string summary = "Board found: ";
  for (size_t i = 0; i < found.size(); ++i) summary += (i ? ", " : "") + found[i];
  Line(out, summary + ".");
  return ecSuccess;
}

}  // namespace aldrabm
