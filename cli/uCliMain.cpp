// SPDX-License-Identifier: GPL-3.0-or-later
// aldrabm-cli: the command-line front end.
#include "base/uFormat.h"
#include "cli/uCliCommands.h"
#include "cli/uCliDoctor.h"
#include "cli/uCliExit.h"
#include "cli/uCliOptions.h"
#include "cli/uCliOutput.h"
#include "cli/uCliSession.h"

namespace aldrabm {

// Takes a run from the command line to its exit code. The arguments are parsed into one options
// object, the chosen command is mapped to its function, and a session built from the same options
// runs that function. The switch has no default case, so a new command needs a case of its own
// here.
int RunCommand(const TCliOptions& options) {
  int (*command)(TCliSession&) = nullptr;
  switch (options.command) {
    case TCliCommand::Detect: command = CommandDetect; break;
    case TCliCommand::Read: command = CommandRead; break;
    case TCliCommand::Write: command = CommandWrite; break;
    case TCliCommand::Verify: command = CommandVerify; break;
    case TCliCommand::Erase: command = CommandErase; break;
    case TCliCommand::Blank: command = CommandBlank; break;
    case TCliCommand::Info: command = CommandInfo; break;
    case TCliCommand::DictList: command = CommandDictList; break;
    case TCliCommand::DictSet: command = CommandDictSet; break;
    case TCliCommand::DictUpdate: command = CommandDictUpdate; break;
    case TCliCommand::Doctor: command = CommandDoctor; break;
    case TCliCommand::History: command = CommandHistory; break;
    case TCliCommand::Restore: command = CommandRestore; break;
    case TCliCommand::Diff: command = CommandDiff; break;
    case TCliCommand::Identify: command = CommandIdentify; break;
    case TCliCommand::None: return ecError;
  }
  TCliSession session(options);
  return session.Run(command);
}

}  // namespace aldrabm

int main(int argc, char** argv) {
  aldrabm::TCliOptions options;
  aldrabm::TParseResult parsed = aldrabm::ParseCommandLine(argc, argv, options);
  // Help, the version and usage errors end here, before any session exists. Both ways out pass
  // through FinishRun, which gets the exit code and the arguments.
  if (!parsed.run) return aldrabm::FinishRun(parsed.exitCode, argc, argv);
  return aldrabm::FinishRun(aldrabm::RunCommand(options), argc, argv);
}
