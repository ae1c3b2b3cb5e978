// SPDX-License-Identifier: GPL-3.0-or-later
// The doctor command's setup from the command line, the settings and the
// environment; the report itself is uCliDoctor.cpp.
#include <cstdlib>

#include "base/uProgramDir.h"
#include "cli/uCliDoctor.h"
#include "cli/uCliOptions.h"
#include "cli/uCliSession.h"
#include "image/uSettings.h"

namespace aldrabm {

int CommandDoctor(TCliSession& session) {
  const TCliOptions& o = session.Options();
  TDoctorSetup setup;
  setup.backend = ChoosePortSpec(o.portBackend);
  const char* env = std::getenv("ALDRABM_PORT");
  setup.backendSource = !o.portBackend.empty() ? "from --port-backend"
                        : (env && *env)        ? "from $ALDRABM_PORT"
                                               : "the default";
  setup.trace = o.trace;
  setup.portAddress = static_cast<uint16_t>(session.PortAddress());
  if (!o.port.empty()) {
    setup.portSource = "from --port";
  } else {
    const std::string setting = ReadSetting("System", "Port", "");
    int address = 0;
    if (setting.empty())
      setup.portSource = "the default; no Port setting in " + SettingsFileName();
    else if (ParsePortAddress(setting, address))
      setup.portSource = "the Port setting in " + SettingsFileName();
    else
      setup.portSource = "the default; the Port setting in " + SettingsFileName() + " is not an address";
  }
  setup.boardModel = static_cast<uint8_t>(BoardModelOf(o.board));
  setup.programDir = ProgramDir();
  // With --json the report is for the user's eyes, and stdout the object's.
  return RunDoctor(setup, session.ReportsJson() ? stderr : stdout);
}

}  // namespace aldrabm
