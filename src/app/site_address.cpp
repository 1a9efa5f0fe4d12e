#include "app/site_address.h"

#include "site_address_default.h"
#include "toolkit/resources.h"

std::u16string SiteAddress() {
  const RcData found = FindRcData(kSiteAddressResource);
  if (found.status != ResourceStatus::Ok || found.bytes.size() < 2) return LAUNCHER_SITE_ADDRESS;
  return SiteResourceText(found.bytes);
}
