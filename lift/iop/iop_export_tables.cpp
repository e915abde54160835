/*
 * Walks the code words once and collects the addresses of the words that form export tables,
 * closing zero included.
 */
#include "lift/iop/iop_export_tables.h"

#include <algorithm>

namespace korvo::iop {

std::vector<std::uint32_t> findIopExportTables(const LiftedIopModule& module) {
    const std::vector<std::uint32_t>& words = module.codeWords;
    const std::size_t n = words.size();
    std::vector<std::uint32_t> addresses;
    std::size_t i = 0;
    while (i + 5 < n) {
        const std::uint32_t nameByte = words[i + 3] & 0xFFu;
        if (words[i] != kIopExportTableMagic || words[i + 1] != 0 || nameByte < 0x21 || nameByte > 0x7E) {
            ++i;
            continue;
        }
        // The name fills words i + 3 and i + 4, so the function addresses start at i + 5.
        std::size_t j = i + 5;
        while (j < n && words[j] != 0) ++j;
        // Without a closing zero j equals n, and the table ends at the last word.
        for (std::size_t k = i; k <= std::min(j, n - 1); ++k)
            addresses.push_back(module.base + 4u * static_cast<std::uint32_t>(k));
        i = j + 1;
    }
    return addresses;  // ascending and unique: each table starts after the last one ended
}

}  // namespace korvo::iop
