// TOptionParser: turns the firmware writer's argument vector into run
// options, manager settings, debug-log switches and the file list. Later
// arguments override earlier ones.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class TQVComm;
class TDebug;

// Run options of one firmware-writer run, all cleared at start.
struct BURNIX_OPTIONS {
    int32_t fFindPort = 0;
    int32_t fFindRemotePort = 0;
    int32_t fCommTest = 0;
    int32_t fSelfTestPrint = 0;
    int32_t fNetworkInfoPrint = 0;
    std::string szNetworkInfoFile;
    int32_t fUpload = 0;
    uint32_t ulUploadAddress = 0;
    uint32_t ulUploadLength = 0;
    int32_t fAllWrite = 0;
    int32_t fNormalFile = 0;
    int32_t fAllTypes = 0;
    int32_t fDmaTest = 0;
    int32_t fNullTest = 0;
    int32_t nNullTestSleep = 0;
    int32_t fPrintTest = 0;
    int32_t fParseOnly = 0;
    int32_t fGetInfo = 0;
    int32_t fGetBak = 0;
};

// The history file of a run: the stream and the path it was opened from.
struct HISTORY_FILE {
    FILE* fp = nullptr;
    std::string szPath;
};

// Why an argument is refused before the run does anything.
enum class ARG_REFUSAL {
    None,
    UnknownOption,    // starts with "-" and is no option of the tool
    SerialPort,       // -c without a port number 1 to 63
    ParallelPort,     // -l without a port number 1 to 63
    UsbPort,          // -u / -up with something but a port number 0 to 63
    MiddlewarePort,   // -ph / -pc / -py / -pz with something but a number
    IpAddress,        // -e with something but four decimal numbers 0 to 255
    UploadForm,       // -upload not of the form -upload<8 hex>:<8 hex>
};

class TOptionParser {
public:
    TOptionParser(TQVComm& comm, TDebug& debug, BURNIX_OPTIONS& options, std::vector<std::string>& fileList,
                  HISTORY_FILE& history)
        : Comm(comm), Debug(debug), Options(options), FileList(fileList), History(history) {}

    // Examines argv[1] .. argv[argc-1] in order; null entries are skipped.
    // When any argument is refused nothing at all is applied (a typo must
    // not reach a port): Refusal() then tells the first one.
    void Parse(int argc, const char* const* argv);
    ARG_REFUSAL Refusal() const { return nRefusal; }
    const std::string& RefusedArgument() const { return szRefused; }
    // Examines one argument.
    void ParseArgument(const std::string& arg);

    // Whether the tool takes the argument (file names always).
    static ARG_REFUSAL CheckArgument(const std::string& arg);
    // The log line of a refusal, a format with one %s for the argument.
    static const char* RefusalLine(ARG_REFUSAL refusal);
    // -h, --help, -?: the usage only. --version: the version only.
    static bool IsHelpArgument(const std::string& arg);
    static bool IsVersionArgument(const std::string& arg);

    // Baud index of a -b argument ("12" 0 ... "11" 7, anything else 4).
    static int32_t BaudIndexOf(const std::string& arg);
    // The leading decimal digits of s from pos on, saturated; 0 without any.
    static int32_t LeadingNumber(const std::string& s, size_t pos);

private:
    void ParseBaud(const std::string& arg);
    void ParseDebug(const std::string& arg);
    void ParseEthernet(const std::string& arg);
    void ParseFile(const std::string& arg);
    void ParseParity(const std::string& arg);
    void ParseLevel(const std::string& arg);
    void ParseTest(const std::string& arg);
    void ParseUsb(const std::string& arg);
    void ParseUpload(const std::string& arg);

    TQVComm& Comm;
    TDebug& Debug;
    BURNIX_OPTIONS& Options;
    std::vector<std::string>& FileList;
    HISTORY_FILE& History;
    ARG_REFUSAL nRefusal = ARG_REFUSAL::None;
    std::string szRefused;
};
