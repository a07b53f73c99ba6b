/*
 * Hashes bytes with OpenSSL's one-shot EVP call and spells the digest in hex.
 */
#include "util/digest.h"

#include <openssl/evp.h>

#include "util/error.h"

namespace qv::util {

std::string sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr) != 1)
    throw Error("sha256: digest failed");
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) {
    // The high half comes first, so byte 0xA3 becomes "a3".
    out += hex[md[i] >> 4];
    out += hex[md[i] & 0xF];
  }
  return out;
}

}  // namespace qv::util
