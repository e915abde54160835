/*
 * Turns each byte into two digits, high nibble first, so 0x3f gives "3f" and size 0 an empty
 * string.
 */
#include "base/hex_text.h"

namespace korvo::base {

std::string hexText(const unsigned char* bytes, std::size_t size) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 15]);
    }
    return text;
}

}  // namespace korvo::base
