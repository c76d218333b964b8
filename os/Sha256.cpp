/*
 * Hashes a byte span with OpenSSL's one-shot EVP_Digest and spells the digest in lower-case hex,
 * two digits per byte with the high nibble first.
 */
#include "os/Sha256.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace kxt::os {

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
        1) {
        throw std::runtime_error("SHA-256 could not be computed");
    }
    constexpr char kHexDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // A byte 0xA7 gives 'a' from its high nibble, then '7' from its low one.
        hex += kHexDigits[digest[i] >> 4U];
        hex += kHexDigits[digest[i] & 0x0FU];
    }
    return hex;
}

}  // namespace kxt::os
