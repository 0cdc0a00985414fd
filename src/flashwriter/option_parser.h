// TOptionParser: turns the firmware writer's argument vector into a
// request (flashwriter/writer_request.h). Later arguments override earlier
// ones. Parsing touches nothing: no port, no file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "flashwriter/writer_request.h"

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
    explicit TOptionParser(WRITER_REQUEST& request) : Request(request) {}

    // Examines argv[1] .. argv[argc-1] in order; null entries are skipped.
    // When any argument is refused the request is left as it was (a typo
    // must not reach a port): Refusal() then tells the first one.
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
    // A port kind given by an option: any earlier "either USB driver" goes.
    void SetInterface(int32_t kind);
    void ParseBaud(const std::string& arg);
    void ParseDebug(const std::string& arg);
    void ParseEthernet(const std::string& arg);
    void ParseFile(const std::string& arg);
    void ParseParity(const std::string& arg);
    void ParseLevel(const std::string& arg);
    void ParseTest(const std::string& arg);
    void ParseUsb(const std::string& arg);
    void ParseUpload(const std::string& arg);

    WRITER_REQUEST& Request;
    ARG_REFUSAL nRefusal = ARG_REFUSAL::None;
    std::string szRefused;
};
