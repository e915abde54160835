// Writes a seed for the ISO reader's fuzzer: a chain of sixteen long-named folders with many
// files in the deepest, the shape whose paths cost the most per byte of records. It stays
// within the fuzzer's input (the image from sector 16 on, at most 64 KiB of it).
//   korvo-fuzz-iso-seed FILE

#include "tests/setup/disc_images.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvo-fuzz-iso-seed FILE\n");
        return 2;
    }
    const std::string image = korvo::test::deepLongNamedImage(400);
    if (image.size() > std::size_t{48} * korvo::demo::kIsoSector) {
        std::fprintf(stderr, "korvo-fuzz-iso-seed: the image outgrew the fuzzer's input\n");
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << image;
    return out.flush() ? 0 : 1;
}
