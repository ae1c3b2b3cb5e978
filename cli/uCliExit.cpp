#include "cli/uCliExit.h"

namespace aldrabm {

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

TExitCode ExitCodeOfMessage(const std::string& text) {
  if (StartsWith(text, "Error at flash address ")) return ecVerify;
  if (StartsWith(text, "Error: SYNC=")) return ecBadCable;
  if (StartsWith(text, "The chip stayed busy")) return ecBadCable;
  // Reads that never agreed and stuck data lines say so in their last line.
  if (text.find("usually caused by a bad parallel cable.") != std::string::npos) return ecBadCable;
  if (EndsWith(text, " not detected.")) return ecNoBoard;
  if (StartsWith(text, "Port driver not available.")) return ecNoBoard;
  return ecSuccess;
}

}  // namespace aldrabm
