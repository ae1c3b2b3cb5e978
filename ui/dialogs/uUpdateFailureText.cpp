// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/uUpdateFailureText.h"

namespace aldrabm {

// Turns the outcome of a transfer into one sentence for the user. The kind of failure picks the
// wording, and the address, the options and the HTTP status fill in the details; HttpReasonPhrase
// supplies the words for a status.
std::string UpdateFailureSentence(const THttpGetResult& result, const std::string& url,
                                  const THttpGetOptions& options) {
  THttpAddress address;
  // Empty when the address does not parse. The cases below then fall back to "the server", and
  // address.Port is used only when there is a host.
  const std::string host = ParseHttpAddress(url, address) ? address.Host : std::string();
  switch (result.Failure) {
    case THttpFailure::Timeout:
      // Rounds up to whole seconds, so 1500 ms reads as 2 s and a limit below one second does not
      // read as 0 s.
      return "The server did not answer within " + std::to_string((options.TimeoutMs + 999) / 1000) + " s.";
    case THttpFailure::HttpStatus: {
      const char* phrase = HttpReasonPhrase(result.Status);
      // A status without a phrase leaves out the space too: "The server answered 418."
      return "The server answered " + std::to_string(result.Status) + (*phrase ? std::string(" ") + phrase : "") +
             ".";
    }
    case THttpFailure::Connection: {
      // The port belongs to the address a user checks: a server that runs,
      // but on another port, refuses the connection just the same.
      if (host.empty()) return "No connection to the server.";
      // A host with a colon is an IPv6 address; brackets keep its colons apart from the port, as
      // in [::1]:80.
      const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
      return "No connection to " + shown + ":" + std::to_string(address.Port) + ".";
    }
    case THttpFailure::BadAddress:
      return "The update address is not an http:// or https:// address: " + url;
    case THttpFailure::Certificate:
      return "The certificate of " + (host.empty() ? std::string("the server") : host) +
             " could not be verified, so nothing was downloaded.";
    case THttpFailure::NoContentLength:
      return "The server's answer did not say how long the file is, so it cannot be checked for completeness.";
    case THttpFailure::ShortBody:
      return "The connection ended before the whole file had arrived.";
    case THttpFailure::TooLarge:
      return "The server's answer is larger than " + std::to_string(options.MaxBytes) +
             " bytes, too large for a dictionary file.";
    case THttpFailure::Cancelled:
      return "The download was stopped.";
    case THttpFailure::None:
      break;
  }
  // Reached for None, and for any value the switch does not list.
  return "The download failed.";
}

// Returns string literals: the caller need not free them, and the result is never null, so its
// first character can be tested directly.
const char* HttpReasonPhrase(long status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace aldrabm
