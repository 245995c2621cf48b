/*
 * Computes a SHA-1 through OpenSSL's EVP calls: start first, update per chunk, then hex, which
 * finalizes the context, so another digest needs start again.
 */
#include "core/models/digest.hpp"

#include "core/models/internal.hpp"

namespace lq::models::detail {

bool Sha1::start() { return ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha1(), nullptr) == 1; }

void Sha1::update(const char* p, std::size_t n) { EVP_DigestUpdate(ctx_.get(), p, n); }

std::string Sha1::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx_.get(), md, &len);
  return toHex(md, len);
}

}  // namespace lq::models::detail
