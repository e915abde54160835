/*
 * Turns a byte buffer into C++ source text: a string literal of escapes inside a cast to a byte
 * pointer.
 */
#include "demo/image_literal.h"

#include <cstdio>

namespace korvo::demo {

std::string imageLiteral(const std::uint8_t* bytes, std::uint32_t size) {
    std::string text = "reinterpret_cast<const unsigned char*>(\"";
    // Each byte becomes four characters, hence 4 * size, with spare room for the wrapper.
    text.reserve(text.size() + 4u * size + 64u);
    char escape[8];
    for (std::uint32_t i = 0; i < size; ++i) {
        std::snprintf(escape, sizeof escape, "\\%03o", bytes[i]);
        text += escape;
    }
    return text + "\")";
}

}  // namespace korvo::demo
