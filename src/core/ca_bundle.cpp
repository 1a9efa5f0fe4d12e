#include "core/ca_bundle.h"

#include "os/file.h"

std::u16string DefaultCaBundle(const std::u16string& launcher_folder) {
  const std::u16string bundle = launcher_folder + u"cacert.pem";
  return os::FileExists(bundle) ? bundle : std::u16string();
}
