#pragma once
// Bytes as lower-case hexadecimal text, two characters a byte: digests, escapes, names.

#include <cstddef>
#include <string>

namespace korvo::base {

std::string hexText(const unsigned char* bytes, std::size_t size);

}  // namespace korvo::base
