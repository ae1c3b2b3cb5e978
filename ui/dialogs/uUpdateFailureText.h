// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The words the dictionary editor finds for a failed Internet Update.
#include <string>

#include "net/uHttpGet.h"

namespace aldrabm {

// Why a dictionary download failed, as a sentence for the user: "The server
// did not answer within 20 s.", "The server answered 404 Not Found.", "No
// connection to HOST." and so on. The transfer's own wording stays out.
std::string UpdateFailureSentence(const THttpGetResult& result, const std::string& url,
                                  const THttpGetOptions& options);
// The standard reason phrase of an HTTP status ("Not Found" for 404); empty
// for a status without a well-known phrase.
const char* HttpReasonPhrase(long status);

}  // namespace aldrabm
