#include "demo/disc_content.h"

#include "demo/boot_executable.h"
#include "demo/iop_modules.h"
#include "demo/iso_writer.h"
#include "demo/seeded_bytes.h"
#include "base/sha256.h"

#include <algorithm>
#include <fstream>
#include <map>

namespace korvo::demo {

const char* const kDiscPaths[50] = {
    "CACHE.LST",           "DUMMY.DAT",           "MODULES/AMSOUND.IRX", "MODULES/CRI_ADXI.IRX",
    "MODULES/IOPRP310.IMG", "MODULES/LIBSD.IRX",  "MODULES/MCMAN.IRX",   "MODULES/MCSERV.IRX",
    "MODULES/MODHSYN.IRX", "MODULES/MODMIDI.IRX", "MODULES/MODSEIN.IRX", "MODULES/MODSESQ.IRX",
    "MODULES/PADMAN.IRX",  "MODULES/SDRDRV.IRX",  "MODULES/SIO2MAN.IRX", "KRVO_104.58",
    "SYSTEM.CNF",          "USR/ADX_CMN.AFS",     "USR/ADX_JPN.AFS",     "USR/ADX_USA.AFS",
    "USR/DATA_CMN.AFS",    "USR/DATA_ENG.AFS",    "USR/DATA_FRA.AFS",    "USR/DATA_GER.AFS",
    "USR/DATA_ITA.AFS",    "USR/DATA_SPN.AFS",    "USR/ENDING.SFD",      "USR/FD01A.SFD",
    "USR/FD01B.SFD",       "USR/FD02.SFD",        "USR/FD03.SFD",        "USR/FD04.SFD",
    "USR/FD05.SFD",        "USR/FD06.SFD",        "USR/FD07.SFD",        "USR/FD08A.SFD",
    "USR/FD08B.SFD",       "USR/FD09.SFD",        "USR/FD10.SFD",        "USR/FD11.SFD",
    "USR/FD12.SFD",        "USR/FD13.SFD",        "USR/FD14.SFD",        "USR/FD15.SFD",
    "USR/FD16.SFD",        "USR/FD17.SFD",        "USR/FD18.SFD",        "USR/FD19.SFD",
    "USR/FD20.SFD",        "USR/OPENING.SFD",
};

const std::uint64_t kRetailTotalBytes = 2756397700ull;

namespace {

// The boot line the console reads first; CR LF line ends, 56 bytes like the retail file.
const char kSystemCnf[] = "BOOT2 = cdrom0:\\KRVO_104.58;1\r\nVER = 1.00\r\nVMODE = PAL\r\n";

// The sizes the retail disc is known to have.
const std::map<std::string, std::uint64_t> kRetailSizes = {
    {"KRVO_104.58", 3786800},
    {"USR/DATA_CMN.AFS", 532719616},
    {"SYSTEM.CNF", 56},
    {"DUMMY.DAT", 11403264},
};

// sizes: the files whose sizes are fixed (the retail ones and the compiled modules).
std::uint64_t fullSizeOf(const std::map<std::string, std::uint64_t>& sizes, const std::string& path,
                         std::size_t index) {
    if (auto it = sizes.find(path); it != sizes.end()) return it->second;
    std::uint64_t known = 0;
    for (const auto& [name, size] : sizes) known += size;
    const std::uint64_t rest = kRetailTotalBytes - known;
    const std::uint64_t others = 50 - sizes.size();
    // The remainder spread evenly; the first rows take the leftover bytes.
    std::size_t rank = 0;
    for (std::size_t i = 0; i < index; ++i)
        if (!sizes.count(kDiscPaths[i])) ++rank;
    return rest / others + (rank < rest % others ? 1 : 0);
}

constexpr std::size_t kPiece = std::size_t{1} << 20;

bool writeStreamed(std::ofstream& out, const DemoFile& file) {
    return streamDemoFile(file, [&](const char* data, std::size_t size) {
        out.write(data, static_cast<std::streamsize>(size));
        return static_cast<bool>(out);
    });
}

}  // namespace

bool makeDemoDisc(bool fullSize, const std::filesystem::path& iopModuleFolder, DemoDisc& disc, std::string& error) {
    disc = {};
    std::vector<DemoIopModule> modules;
    if (!makeDemoIopModules(iopModuleFolder, modules, error)) return false;
    disc.iopModuleRows = iopModuleTableRows(modules);
    std::map<std::string, std::string> moduleFiles;
    std::map<std::string, std::uint64_t> fixedSizes = kRetailSizes;
    for (DemoIopModule& m : modules) {
        fixedSizes["MODULES/" + m.fileName] = m.bytes.size();
        moduleFiles["MODULES/" + m.fileName] = std::move(m.bytes);
    }
    DemoBootExecutable exe = makeDemoBootExecutable(fullSize ? kRetailSizes.at("KRVO_104.58") : 0);
    disc.vu1Tables = std::move(exe.vu1Tables);
    for (std::size_t i = 0; i < 50; ++i) {
        DemoFile file;
        file.path = kDiscPaths[i];
        if (auto module = moduleFiles.find(file.path); module != moduleFiles.end()) {
            file.bytes = std::move(module->second);
        } else if (file.path == "KRVO_104.58") {
            file.bytes = std::move(exe.bytes);
        } else if (file.path == "SYSTEM.CNF") {
            file.bytes = kSystemCnf;
        } else {
            SeededBytes seeded(seedOf(file.path));
            // Small demo files of 1 to 48 KiB and an odd tail, so sector edges are crossed.
            file.size = fullSize ? fullSizeOf(fixedSizes, file.path, i) : 1024 + seeded.next() % 48000;
            file.seeded = true;
            file.fillerState = seeded.state;
        }
        if (!file.seeded) file.size = file.bytes.size();
        disc.files.push_back(std::move(file));
    }
    return true;
}

bool streamDemoFile(const DemoFile& file, const ByteSink& sink) {
    if (!file.seeded) {
        for (std::size_t at = 0; at < file.bytes.size(); at += kPiece)
            if (!sink(file.bytes.data() + at, std::min(kPiece, file.bytes.size() - at))) return false;
        return true;
    }
    SeededBytes seeded(file.fillerState);
    std::string piece(kPiece, '\0');
    for (std::uint64_t left = file.size; left > 0;) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, left));
        seeded.fill(piece.data(), size);
        if (!sink(piece.data(), size)) return false;
        left -= size;
    }
    return true;
}

std::string discTableRows(const DemoDisc& disc) {
    std::string rows = "// Generated by korvo-make-demo: the demo disc. Do not edit.\n";
    for (const DemoFile& file : disc.files) {
        korvo::base::Sha256 digest;
        streamDemoFile(file, [&](const char* data, std::size_t size) {
            digest.update(data, size);
            return true;
        });
        rows += "{\"" + file.path + "\", " + std::to_string(file.size) + "ull, \"" + digest.finishHex() + "\"},\n";
    }
    return rows;
}

bool writeDemoIso(const DemoDisc& disc, const std::filesystem::path& image, std::string& error) {
    std::vector<IsoFile> files;
    for (const DemoFile& file : disc.files) files.push_back({file.path, file.size});
    const IsoLayout layout = layoutIsoImage(files, "KORVORIA");
    std::error_code ec;
    if (image.has_parent_path()) std::filesystem::create_directories(image.parent_path(), ec);
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    out.write(layout.head.data(), static_cast<std::streamsize>(layout.head.size()));
    const std::string padding(kIsoSector, '\0');
    for (const DemoFile& file : disc.files) {
        if (!out || !writeStreamed(out, file)) break;
        out.write(padding.data(), static_cast<std::streamsize>((kIsoSector - file.size % kIsoSector) % kIsoSector));
    }
    out.close();
    if (!out) {
        std::filesystem::remove(image, ec);
        error = "cannot write " + image.string();
        return false;
    }
    return true;
}

bool writeDemoFiles(const DemoDisc& disc, const std::filesystem::path& folder, std::string& error) {
    for (const DemoFile& file : disc.files) {
        const auto target = folder / file.path;
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        const bool written = out && writeStreamed(out, file);
        out.close();
        if (!written || !out) {
            error = "cannot write " + target.string();
            return false;
        }
    }
    return true;
}

}  // namespace korvo::demo
