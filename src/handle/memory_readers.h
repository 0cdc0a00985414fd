// TMemoryReaders: the printer-memory readers (NV graphics to BMP, customize
// values, key codes) on a handle's own connection, and backup and restore
// built on them and on the firmware writer. Called under the handle's call
// lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qvlnk.h"

class TPrinterHandle;
namespace qvplatform {
class TReadFile;
}

class TMemoryReaders {
public:
    static qvlnk_result NvGraphicToBmp(TPrinterHandle& h, char kc1, char kc2, const char* path, int32_t textMode,
                                       int32_t* multiTone);
    static qvlnk_result Customize(TPrinterHandle& h, qvlnk_customize* values, const char* commandFile, int32_t withWatermark);
    static qvlnk_result Keycodes(TPrinterHandle& h, char* buf, size_t size, size_t* len);
    static qvlnk_result Backup(TPrinterHandle& h, const char* path);
    // Sends a command file; the writer's files (.bak, .tlg, .qvm) go to
    // the firmware writer instead (the caller's choice by the name, unless
    // IsCommandFile).
    static qvlnk_result SendCommandFile(TPrinterHandle& h, const char* path);
    // True when the open file begins as every command file Customize and
    // Backup write, whatever its name.
    static bool IsCommandFile(qvplatform::TReadFile& f);
};
