// Normal-mode commands: the identification queries, the real-time status
// request, the automatic-status switch, and the set-up commands of the
// preamble, which a printer takes without answering.
#include <string>

#include "flashwriter/printer_commands.h"
#include "printer_model.h"

namespace qvsim {
namespace {

struct CommandTable {
    const char* name;
    Bytes prefix;
};

template <size_t N>
Bytes Wire(const uint8_t (&bytes)[N]) {
    return Bytes(bytes, bytes + N);
}

// The commands are the library's wire names (one table for both sides).
// Queries answered with one byte.
const CommandTable kPrinterId{"printer-id", Wire(qvcmd::kPrinterId)};
const CommandTable kTypeId{"type-id", Wire(qvcmd::kTypeId)};
const CommandTable kVersionId{"version-id", Wire(qvcmd::kVersionId)};
// Queries answered with a block.
const CommandTable kExtendedId{"extended-id", Wire(qvcmd::kExtendedId)};
const CommandTable kVersionText{"version-text", Wire(qvcmd::kVersionText)};
const CommandTable kPrinterName{"printer-name", Wire(qvcmd::kPrinterName)};
const CommandTable kSerialNumber{"serial-number", Wire(qvcmd::kSerialNumber)};
const CommandTable kLanguage{"language", Wire(qvcmd::kLanguage)};
// Any other 1D 49 n: taken silently.
const CommandTable kOtherInfo{"info-other", Wire(qvcmd::kIdQueryHead)};
// Status.
const CommandTable kRealtimeStatus{"realtime-status", Wire(qvcmd::kRealtimeStatusHead)};
const CommandTable kAutoStatus{"auto-status", Wire(qvcmd::kAutoStatusHead)};
// Set-up commands of the preamble (no reply): initialise, select device,
// status-to-host switch.
const CommandTable kInitialize{"initialize", Wire(qvcmd::kInitialize)};
const CommandTable kSelectDevice{"select-device", Wire(qvcmd::kSelectDevice)};
const CommandTable kStatusSwitch{"status-switch", Wire(qvcmd::kStatusSwitch)};

constexpr uint8_t kTextHeader = qvcmd::kNormalTextHeader;
constexpr const char* kExtendedHeader = qvcmd::kNormalExtendedHeader;

struct NormalModeState {
    bool autoStatusOn = false;
};

Bytes Command(const uint8_t* data, size_t n) { return Bytes(data, data + n); }

Bytes TextBlock(const std::string& header, const std::string& text) {
    Bytes b(header.begin(), header.end());
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0x00);
    return b;
}

// A query of exactly its prefix, answered by `answer`.
void Query(PrinterModel& m, const CommandTable& c, std::function<Bytes(PrinterProfile&)> answer) {
    m.RegisterHandler(c.name, c.prefix, kModeNormal,
                      [len = c.prefix.size(), answer](PrinterModel& model, const uint8_t* p, size_t) {
                          model.Reply(Command(p, len), answer(model.Profile()));
                          return static_cast<int>(len);
                      });
}

// A command of its prefix plus `args` argument bytes, taken silently.
void Silent(PrinterModel& m, const CommandTable& c, size_t args) {
    size_t len = c.prefix.size() + args;
    m.RegisterHandler(c.name, c.prefix, kModeNormal, [len](PrinterModel&, const uint8_t*, size_t n) {
        return n < len ? kNeedMore : static_cast<int>(len);
    });
}

}  // namespace

void InstallNormalModeCommands(PrinterModel& m) {
    Query(m, kPrinterId, [](PrinterProfile& p) { return Bytes{p.printerId}; });
    Query(m, kTypeId, [](PrinterProfile& p) { return Bytes{p.typeId}; });
    Query(m, kVersionId, [](PrinterProfile& p) { return Bytes{p.versionId}; });
    Query(m, kExtendedId,
          [](PrinterProfile& p) { return TextBlock(kExtendedHeader, std::to_string(p.extendedId)); });
    Query(m, kVersionText, [](PrinterProfile& p) { return TextBlock({kTextHeader}, p.mainVersion); });
    Query(m, kPrinterName, [](PrinterProfile& p) { return TextBlock({kTextHeader}, p.printerName); });
    Query(m, kSerialNumber, [](PrinterProfile& p) { return TextBlock({kTextHeader}, p.serialNumber); });
    Query(m, kLanguage, [](PrinterProfile& p) { return TextBlock({kTextHeader}, p.language); });
    Silent(m, kOtherInfo, 1);

    m.RegisterHandler(kRealtimeStatus.name, kRealtimeStatus.prefix, kModeNormal,
                      [](PrinterModel& model, const uint8_t* p, size_t n) {
                          if (n < 3) return kNeedMore;
                          const PrinterProfile& prof = model.Profile();
                          auto it = prof.realtimeStatusOf.find(p[2]);
                          model.Reply(Command(p, 3), Bytes{it != prof.realtimeStatusOf.end() ? it->second : prof.realtimeStatus});
                          return 3;
                      });
    // 1D 61 n: n other than 0 switches the automatic status on, and the
    // printer answers at once with its current status.
    m.RegisterHandler(kAutoStatus.name, kAutoStatus.prefix, kModeNormal,
                      [](PrinterModel& model, const uint8_t* p, size_t n) {
                          if (n < 3) return kNeedMore;
                          bool on = p[2] != 0;
                          model.Extension<NormalModeState>().autoStatusOn = on;
                          if (on) {
                              const uint8_t* s = model.Profile().autoStatus;
                              model.Reply(Command(p, 3), Bytes(s, s + 4));
                          }
                          return 3;
                      });
    Silent(m, kInitialize, 0);
    Silent(m, kSelectDevice, 1);
    Silent(m, kStatusSwitch, 1);
}

}  // namespace qvsim
