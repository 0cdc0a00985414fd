// The printer's wire names: every command and mode sequence the firmware
// writer and the memory readers send or write into a command file, the
// marks their replies begin with, and the status bytes, one name each.
#pragma once
#include <cstdint>

namespace qvcmd {

// Clears a half-sent command and resets the printer's command state.
inline constexpr uint8_t kPreamble[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x1B, 0x3D, 0x01,
                                        0x1B, 0x40, 0x1D, 0x61, 0x00, 0x1D, 0x6A, 0x00};
inline constexpr uint8_t kPreModeIn[] = {0x1C, 0x7C, 0x4D, 0xF3, 'M', 'O', 'D', 'E', 'I', 'N'};
inline constexpr uint8_t kModeIn[] = {0x1C, 0x7C, 0x4D, 0xA0, 'M', 'O', 'D', 'E', 'I', 'N'};
inline constexpr uint8_t kModeOut[] = {0x1C, 0x7C, 0x4D, 0xA1, 'M', 'O', 'D', 'E', 'O', 'U', 'T'};

// Identification queries.
inline constexpr uint8_t kPrinterId[] = {0x1D, 0x49, 0x01};
inline constexpr uint8_t kTypeId[] = {0x1D, 0x49, 0x02};
inline constexpr uint8_t kVersionId[] = {0x1D, 0x49, 0x03};
inline constexpr uint8_t kExtendedId[] = {0x1D, 0x49, 0x24};
inline constexpr uint8_t kVersionText[] = {0x1D, 0x49, 0x41};
inline constexpr uint8_t kPrinterName[] = {0x1D, 0x49, 0x43};
inline constexpr uint8_t kSerialNumber[] = {0x1D, 0x49, 0x44};
inline constexpr uint8_t kLanguage[] = {0x1D, 0x49, 0x45};
// The identification query's head (1D 49 n); n names the item above.
inline constexpr uint8_t kIdQueryHead[] = {0x1D, 0x49};

// The real-time status request: the head, then n = 1..kRealtimeStatusAnswers.
inline constexpr uint8_t kRealtimeStatusHead[] = {0x10, 0x04};
inline constexpr int32_t kRealtimeStatusAnswers = 4;
// Automatic status on or off: the head, then the selection byte.
inline constexpr uint8_t kAutoStatusHead[] = {0x1D, 0x61};
// The preamble's set-up commands, each followed by one argument byte
// (kInitialize by none): initialise, select device, status to host.
inline constexpr uint8_t kInitialize[] = {0x1B, 0x40};
inline constexpr uint8_t kSelectDevice[] = {0x1B, 0x3D};
inline constexpr uint8_t kStatusSwitch[] = {0x1D, 0x6A};

// The network interface's status protocol (UDP): "VANTO", kind, type,
// flag, command, result, data length. The requests that both the Ethernet
// transport and the handle's discovery send.
inline constexpr uint8_t kNetProbe[14] = {'V', 'A', 'N', 'T', 'O', 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr uint8_t kNetQueryInUse[14] = {'V', 'A', 'N', 'T', 'O', 0x51, 0x03, 0x00,
                                               0x00, 0x17, 0x00, 0x00, 0x00, 0x00};
inline constexpr int32_t kNetCommandInUse = 0x0017;

// Memory-writing mode information items: the prefix and the item number.
inline constexpr uint8_t kInfoItemPrefix[] = {0x1C, 0x7C, 0x4D, 0xA2};
inline constexpr uint8_t kItemBootVersionId = 0x0A;
inline constexpr uint8_t kItemHsVersion = 0x28;
inline constexpr uint8_t kItemHsBlockSize = 0x29;
inline constexpr uint8_t kItemHsBootCheck = 0x2A;
inline constexpr uint8_t kBootVersionId[] = {0x1C, 0x7C, 0x4D, 0xA2, kItemBootVersionId};
// Boot version IDs from this value on carry a version text (kVersionText
// in memory-writing mode).
inline constexpr uint8_t kBootVersionIdWithText = 100;
inline constexpr uint8_t kHsVersion[] = {0x1C, 0x7C, 0x4D, 0xA2, kItemHsVersion};
inline constexpr uint8_t kHsBlockSize[] = {0x1C, 0x7C, 0x4D, 0xA2, kItemHsBlockSize};
inline constexpr uint8_t kHsBootCheck[] = {0x1C, 0x7C, 0x4D, 0xA2, kItemHsBootCheck};

// Baud-rate request: head, then R (rate / 2400), P (parity code), 01 01.
inline constexpr uint8_t kBaudRequestHead[] = {0x1C, 0x68, 0x00};
inline constexpr uint8_t kBaudRequestTail[] = {0x01, 0x01};
inline constexpr int32_t kBaudRequestLength = 7;

// Preamble followed by the self-test print command.
inline constexpr uint8_t kSelfTestPrint[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x1B, 0x3D, 0x01, 0x1B, 0x40, 0x1D, 0x61,
                                             0x00, 0x1D, 0x6A, 0x00, 0x1D, 0x28, 0x41, 0x02, 0x00, 0x02, 0x32};
// The print test's text with its terminating zero byte.
inline constexpr char kPrintTestText[] = "BurnixWriter \n";
// Marker line before each DMA transfer.
inline constexpr char kDmaMarker[] = "VANTO\n";
// Line feed, then a raster image of 64 bytes by 1024 rows (65536 bytes).
inline constexpr uint8_t kRasterHeader[] = {0x0A, 0x1D, 0x76, 0x30, 0x00, 0x40, 0x00, 0x00, 0x04};

// The memory readers' requests.
// The host's go-ahead for the next block of a reply in several blocks.
inline constexpr uint8_t kBlockAck[] = {0x06};
// NV graphics: the head, then the mode, kNvGraphicsRequestTail, kc1, kc2.
inline constexpr uint8_t kNvGraphicsRequestHead[] = {0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x46};
inline constexpr uint8_t kNvGraphicsRequestTail = 0x31;
inline constexpr uint8_t kKeycodeRequest[] = {0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x40, 0x4B, 0x43};
// Customize values: the logos, the extension and the watermark; the value
// of a code is asked with the head and the code.
inline constexpr uint8_t kTopLogoRequest[] = {0x1C, 0x28, 0x45, 0x03, 0x00, 0x3D, 0x02, 0x30};
inline constexpr uint8_t kBottomLogoRequest[] = {0x1C, 0x28, 0x45, 0x03, 0x00, 0x3D, 0x02, 0x31};
inline constexpr uint8_t kExtensionRequest[] = {0x1C, 0x28, 0x45, 0x03, 0x00, 0x3D, 0x02, 0x32};
inline constexpr uint8_t kWatermarkRequest[] = {0x1C, 0x28, 0x45, 0x02, 0x00, 0x47, 0x02};
inline constexpr uint8_t kCustomizeValueRequestHead[] = {0x1D, 0x28, 0x45, 0x02, 0x00, 0x06};
// The flash upload: the head, then the address and the length.
inline constexpr uint8_t kUploadRequestHead[] = {0x1C, 0x2B, 0x00};

// The customize command file: the commands that set a printer back to the
// settings read from it. The file begins with a reset, select and automatic
// status off; each setting command is followed by its values.
inline constexpr uint8_t kCustomizeFileHead[] = {0x00, 0x00, 0x00, 0x00, 0x1B, 0x40,
                                                 0x1B, 0x3D, 0x01, 0x1D, 0x61, 0x00};
inline constexpr uint8_t kTopLogoSet[] = {0x1C, 0x28, 0x45, 0x06, 0x00, 0x3E, 0x02};
inline constexpr uint8_t kTopLogoNone[] = {0x1C, 0x28, 0x45, 0x06, 0x00, 0x3C, 0x02, 0x30, 0x43, 0x4C, 0x52};
inline constexpr uint8_t kBottomLogoSet[] = {0x1C, 0x28, 0x45, 0x05, 0x00, 0x3F, 0x02};
inline constexpr uint8_t kBottomLogoNone[] = {0x1C, 0x28, 0x45, 0x06, 0x00, 0x3C, 0x02, 0x31, 0x43, 0x4C, 0x52};
// The first extension byte follows the head; each later one its selector.
inline constexpr uint8_t kExtensionSet[] = {0x1C, 0x28, 0x45, 0x0C, 0x00, 0x40, 0x02, 0x30};
inline constexpr uint8_t kExtensionSelectors[4] = {0x40, 0x41, 0x42, 0x43};
// The watermark part: opened, set (five bytes, P and Q little-endian) or
// cleared, then closed.
inline constexpr uint8_t kWatermarkOpen[] = {0x1C, 0x28, 0x45, 0x02, 0x00, 0x20, 0x30};
inline constexpr uint8_t kWatermarkSet[] = {0x1C, 0x28, 0x45, 0x0B, 0x00, 0x48, 0x02};
inline constexpr uint8_t kWatermarkNone[] = {0x1C, 0x28, 0x45, 0x05, 0x00, 0x46, 0x02, 0x43, 0x4C, 0x52};
inline constexpr uint8_t kWatermarkClose[] = {0x1C, 0x28, 0x45, 0x04, 0x00, 0x4B, 0x02, 0x30, 0x30,
                                              0x1C, 0x28, 0x45, 0x02, 0x00, 0x20, 0x31};
// The customize values: mode in ("IN"), each value (code, value
// little-endian), mode out ("OUT").
inline constexpr uint8_t kCustomizeModeIn[] = {0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E};
inline constexpr uint8_t kCustomizeValueSet[] = {0x1D, 0x28, 0x45, 0x04, 0x00, 0x05};
inline constexpr uint8_t kCustomizeModeOut[] = {0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54};

// Reply headers.
inline constexpr uint8_t kNormalTextHeader = '_';
inline constexpr uint8_t kMemoryHeader = '1';
inline constexpr char kNormalExtendedHeader[] = "=$";
// The memory readers' replies: the mark each begins with, the class byte
// after it of a reply in several blocks, the separator between fields.
inline constexpr uint8_t kTopLogoMark[] = {'7', 'H', '2', '0', '2'};
inline constexpr uint8_t kBottomLogoMark[] = {'7', 'H', '2', '1', '2'};
inline constexpr uint8_t kExtensionMark[] = {'7', 'H', '2', '2', '2'};
inline constexpr uint8_t kWatermarkMark[] = {'7', 'I', '2', '2'};
inline constexpr uint8_t kCustomizeValueMark[] = {'7', '\''};
inline constexpr uint8_t kKeycodeMark[] = {'7', 'r'};
inline constexpr uint8_t kNvFramedMark[] = {'S', '"'};
inline constexpr uint8_t kNvTextMark[] = {'7', '}'};
inline constexpr uint8_t kNvImageHeaderMark = 'S';
inline constexpr uint8_t kClassReply = 'C';   // a reply in one block
inline constexpr uint8_t kClassMore = 'A';    // more blocks follow, each after kBlockAck
inline constexpr uint8_t kClassLast = '@';    // the last block
inline constexpr uint8_t kFieldSeparator = 0x1F;

// Status bytes of memory-writing mode (the second byte of a "1" reply).
inline constexpr uint8_t kStatusNone = 0x00;
inline constexpr uint8_t kStatusRefused = 0x01;    // a record's checksum, a header's check byte
inline constexpr uint8_t kStatusLine = 0x02;        // a line error
inline constexpr uint8_t kStatusErase = 0x04;       // erasing failed
inline constexpr uint8_t kStatusBufferFull = 0x08;
inline constexpr uint8_t kStatusCrc = 0x21;        // a block's data failed its CRC
inline constexpr uint8_t kStatusSize = 0x22;        // a count or length out of range
inline constexpr uint8_t kStatusAddress = 0x24;     // an address outside the flash
inline constexpr uint8_t kStatusWrite = 0x7F;       // writing failed
inline constexpr uint8_t kStatusAccepted = 0x81;   // a record written, an upload record acknowledged
inline constexpr uint8_t kStatusHeaderOk = 0x82;
inline constexpr uint8_t kStatusDataOk = 0x84;
inline constexpr uint8_t kStatusMalformed = 0xC0;
inline constexpr uint8_t kStatusEnd = 0xFF;        // the end record or last header taken
inline constexpr uint8_t kXon = 0x11;
inline constexpr uint8_t kXoff = 0x13;

}  // namespace qvcmd
