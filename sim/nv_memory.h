// NV memory of the simulated printer: graphics kept under two-character key
// codes, zlib-compressed, served in the framed binary mode ('0') and the
// hexadecimal text mode ('1') block by block, each block after the host's
// acknowledgement 06.
//
// Profile keys (in PrinterProfile::extra; sim/README.md lists them):
//   nv.KC                 mono|multi,WIDTH,HEIGHT[,PATTERN]  a graphic under key code KC
//                         (PATTERN: checker (default for mono), ramp (default for
//                         multi), random:SEED); nv.KC=none removes a default one
//   nv_block_bytes        data bytes per framed block (1..65535, default 65535)
//   nv_text_block_chars   hex characters per text block (2..508, even, default 500)
// Fault rules (PrinterModel::AddFaults): nv-class N C, nv-short N K,
// nv-silent N, nv-header TEXT (reply N: 0 first, 1 header, 2.. data).
// Defaults: "G1" monochrome 61 x 40 and "G2" multi-tone 37 x 24.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "printer_model.h"

namespace qvsim {

struct NvGraphic {
    char kc1 = 0;
    char kc2 = 0;
    bool multiTone = false;
    uint32_t width = 0;    // dots, as the header states it
    uint32_t height = 0;
    // Inflated planes: one (monochrome) or four (multi-tone, plane 0 first),
    // each height rows of ceil(width / 8) bytes, most significant bit leftmost.
    Bytes planes;
    Bytes compressed;      // zlib stream of planes

    uint32_t RowBytes() const { return (width + 7) / 8; }
    // Plane bit of dot (x, y), x up to the rounded width.
    bool Bit(int plane, uint32_t x, uint32_t y) const;
};

// A graphic with generated dots: pattern "checker", "ramp" or "random:SEED".
NvGraphic MakeNvGraphic(char kc1, char kc2, bool multiTone, uint32_t width, uint32_t height,
                        const std::string& pattern);

// The graphics the printer holds, in key-code order (built from the profile
// on first use).
std::vector<NvGraphic> NvGraphics(PrinterModel& model);
// Null when the printer holds nothing under kc1 kc2. The pointer lives as
// long as the model.
const NvGraphic* FindNvGraphic(PrinterModel& model, char kc1, char kc2);

void InstallNvMemoryCommands(PrinterModel& model);

}  // namespace qvsim
