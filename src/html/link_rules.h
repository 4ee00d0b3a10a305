#pragma once
// Which link addresses the editor lets a note hold. The views ask the same question through
// the bridge, so there is one answer everywhere.
#include <string_view>

namespace qm {

// After white space and control characters are removed, an address is allowed when it begins
// (any case) with one of http, https, ftp, ftps, mailto, tel, callto, sms, cid or xmpp followed
// by ":", or when it names no scheme at all: it is empty, begins with something other than a
// letter ("#/all?note=…", "/x"), or its leading run of letters, digits, "+", "." and "-" is
// not followed by ":". Anything else (javascript:, data:, vbscript:, file:, blob: …) is not.
bool isAllowedLinkAddress(std::string_view address);

}  // namespace qm
