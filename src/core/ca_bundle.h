#pragma once

#include <string>

// The certificate authorities the launcher trusts for HTTPS: a file "cacert.pem" in the
// launcher's folder when there is one (an operator with a private authority ships it there),
// else nothing, which means the system's own store.
std::u16string DefaultCaBundle(const std::u16string& launcher_folder);
