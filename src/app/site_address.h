#pragma once

#include <string>

#include "core/site_resource.h"

// The operator's web site, opened by the window's web buttons: the address forgebox stamped
// (kSiteAddressResource) when the executable carries one, else the one the build was configured
// with.
std::u16string SiteAddress();
