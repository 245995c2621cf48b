#pragma once
// The SHA-1 digest a downloaded model is checked against.
#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <string>

namespace lq::models::detail {

class Sha1 {
 public:
  bool start();
  void update(const char* p, std::size_t n);
  std::string hex();  // lower-case

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

}  // namespace lq::models::detail
