#pragma once

#include <string>

// The operator's web site, opened by the window's web buttons: the text of the RCDATA resource
// kSiteAddressResource (UTF-16LE, stamped by forgebox) when the executable carries one, else the
// address the build was configured with.
inline constexpr uint16_t kSiteAddressResource = 64833;

std::u16string SiteAddress();
// Only web addresses are handed to the shell: anything else could name a program to run.
bool IsWebAddress(const std::u16string& address);
