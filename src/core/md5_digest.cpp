#include "core/md5_digest.h"

Md5::Md5() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {}

bool Md5::Start() { return context_ && EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr) == 1; }

bool Md5::Update(const void* data, size_t length) {
  return EVP_DigestUpdate(context_.get(), data, length) == 1;
}

bool Md5::Finish(Digest& digest) {
  unsigned int length = 0;
  return EVP_DigestFinal_ex(context_.get(), digest.data(), &length) == 1 && length == digest.size();
}
