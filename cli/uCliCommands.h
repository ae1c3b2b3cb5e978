// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The commands of aldrabm-cli. Each returns the exit code of a run that ended
// normally; failures leave by exception and TCliSession::Run turns them into
// exit codes.
namespace aldrabm {

class TCliSession;
struct TCliOptions;

int CommandDetect(TCliSession& session);
int CommandRead(TCliSession& session);
int CommandWrite(TCliSession& session);
int CommandVerify(TCliSession& session);
int CommandErase(TCliSession& session);
int CommandBlank(TCliSession& session);
int CommandInfo(TCliSession& session);
int CommandDictList(TCliSession& session);
int CommandDictSet(TCliSession& session);
int CommandDictUpdate(TCliSession& session);
int CommandHistory(TCliSession& session);
int CommandRestore(TCliSession& session);
int CommandDiff(TCliSession& session);
int CommandIdentify(TCliSession& session);

// Runs the command the options name.
int RunCommand(const TCliOptions& options);

}  // namespace aldrabm
