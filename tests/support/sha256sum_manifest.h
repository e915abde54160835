#pragma once
// What `sha256sum -c` reads to check an extracted disc against its table: an outside tool, not
// our own digest, vouches for the files on disc.

#include "setup/disc_spec.h"

#include <cstddef>
#include <string>

namespace korvo::test {

// "<sha256>  <path>\n" per file of the table, in table order.
inline std::string sha256sumManifest(const setup::DiscSpec& disc) {
    std::string manifest;
    for (std::size_t i = 0; i < disc.fileCount; ++i)
        manifest.append(disc.files[i].sha256).append("  ").append(disc.files[i].path).append("\n");
    return manifest;
}

}  // namespace korvo::test
