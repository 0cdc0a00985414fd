/*
 * Finds the English text for a result code by searching one constant table from top to bottom.
 * GetResultMessage compares the full code with each row and hands back a pointer to the row's
 * text, or to a general error text when no row fits. The table and the texts are constant, so
 * there is no state to set up and no order of calls to keep. The end-of-run report uses the result
 * in two ways: whole in the exit lines, and cut to its first line in the history record.
 */
#include "flashwriter/result_codes.h"

namespace {

// Pairs a code with its text. The pointer refers to a string literal, which lives as long as the
// program, so nobody owns or frees it.
struct ResultMessage {
    int32_t nCode;
    const char* szMessage;
};

// Each text opens with a severity word and " : ", and details follow on further lines, each begun
// with "\n\t". The first line has to make sense alone, because the history record keeps nothing
// after the first newline. It also has to stay free of commas, which separate that record's
// fields. No text ends in a newline; the exit report adds its own. Several codes share one text,
// such as RC_FILE_FORMAT, RC_FILE_CONTENTS and RC_FILE_KIND, so the code cannot be worked out from
// the message. The order of the rows matters only if a code is listed twice.
constexpr ResultMessage kMessages[] = {
    {RC_UPDATE_OK, "INFORMATION : Firmware updating was successful."},
    {RC_VERSION_DIFFERENT, "ERROR : The version of this file and the printer is different."},
    {RC_NO_VERSION_AFTER_WRITE, "ERROR : Burnix cannot get version information from the printer.\n\tThe printer has not started normally.\n\tPlease turn off printer,and turn on printer.\n\tPlease check printer version manually."},
    {RC_NOT_STARTED_NORMALLY, "ERROR : Firmware updating was successful.\n\tBut the printer has not started normally.\n\tPlease turn off printer,and turn on printer."},
    {RC_BOOT_NOT_CHECKED, "WANNING : Firmware updating was successful.\n\tBut Burnix has not checked the boot version.\n\tPlease check printer version manually."},
    {RC_GET_INFO_POWER_OFF, "INFORMATION : Get infomation was successful.\n\tPlease power off the printer."},
    {RC_PORT_OPEN, "ERROR : Can't open communication port.\n\tPlease check the communication setup of application and printer.\n\tPlease check connection of I/F cable and power supply cable."},
    {RC_NO_COMMUNICATION, "ERROR : Can't communicate with the printer.\n\tPlease check the communication setup of application and printer.\n\tPlease check connection of I/F cable and power supply cable."},
    {RC_MEMORY_MODE, "ERROR : Can't set the printer to memory writing mode.\n\tPlease set manually the printer to memory writing mode."},
    {RC_NEGOTIATION, "ERROR : Can't set the printer to serial negotiation mode.\n\tPlease execute as the -n0 option."},
    {RC_FILE_OPEN, "ERROR : Can't open firmware file.\n\tPlease check the file."},
    {RC_FILE_FORMAT, "ERROR : This file format is inaccurate.\n\tPlease check the file."},
    {RC_FILE_CONTENTS, "ERROR : This file format is inaccurate.\n\tPlease check the file."},
    {RC_FILE_KIND, "ERROR : This file format is inaccurate.\n\tPlease check the file."},
    {RC_NO_REQUIRED_FILE, "ERROR : There is no required file.\n\tPlease check the file."},
    {RC_PRINTER_ID, "ERROR : Printer ID is different.This file cannot use.\n\tPlease check the file."},
    {RC_INFO03, "ERROR : Printer information check error.\n\tPlease check the file or the printer."},
    {RC_INFO03_PRINTER_ID, "ERROR : Printer information check error.\n\tPrinter ID is different.\n\tPlease check the file or the printer."},
    {RC_INFO03_BOOT_ID, "ERROR : Printer information check error.\n\tBoot version ID is different.\n\tPlease check the file or the printer."},
    {RC_INFO03_MAIN_ROM, "ERROR : Printer information check error.\n\tMain ROM size is different.\n\tPlease check the file or the printer."},
    {RC_INFO03_SUB_ROM, "ERROR : Printer information check error.\n\tSub ROM size is different.\n\tPlease check the file or the printer."},
    {RC_INFO03_PRINTER_INFO, "ERROR : Printer information check error.\n\tPrinter information is different.\n\tPlease check the file or the printer."},
    {RC_INFO03_VERSION, "ERROR : Printer information check error.\n\tVersion information is different.\n\tPlease check the file or the printer."},
    {RC_INFO03_MEMORY, "ERROR : Printer information check error.\n\tMemory information is different.\n\tPlease check the file or the printer."},
    {RC_INFO03_DIP, "ERROR : Printer information check error.\n\tDip switch information is different.\n\tPlease check the file or the printer."},
    {RC_INFO03_HIGH_SPEED, "ERROR : Printer information check error.\n\tHigh speed memory writing information is different.\n\tPlease check the file or the printer."},
    {RC_SEND_FAILED, "ERROR : Communication Error.\n\tFailed in transmission of data."},
    {RC_NO_RESPONSE, "ERROR : Communication Error.\n\tThere is no response from the printer."},
    {RC_UNUSUAL_STATUS, "ERROR : Communication Error.\n\tUnusual status was received from the printer."},
    {RC_STATUS_CHECKSUM, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tThe checksum of a packet is different."},
    {RC_STATUS_LINE, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tParity,flaming or overrun error etc."},
    {RC_STATUS_ERASE, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tCan't erase data of Flash ROM."},
    {RC_STATUS_BUFFER_FULL, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tReceiv buffer full error."},
    {RC_STATUS_CRC, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tThe CRC of a packet is different."},
    {RC_STATUS_SIZE, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tThe packet of unusual size was transmitted."},
    {RC_STATUS_ADDRESS, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tThese load addresses are not in FlashROM."},
    {RC_STATUS_WRITE, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tCan't write to Flash ROM."},
    {RC_ACK_RECORD, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tUnusual ACK(S2/S3) status was received."},
    {RC_ACK_HEADER, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tUnusual ACK(SA Header) status was received."},
    {RC_ACK_DATA, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tUnusual ACK(SA Data) status was received."},
    {RC_END_RECORD, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tFailed in transmission or reception of end record."},
    {RC_NORMAL_MODE, "ERROR : Communication Error.\n\tCan't set the printer to normal mode."},
    {RC_HARD_RESET, "ERROR : Hard reset error.\n\tCan't start the printer."},
    {RC_VERSION_OLDER, "INFORMATION : The version of this file is older than the printer."},
    {RC_VERSION_NEWER, "INFORMATION : The version of this file is newer then the printer."},
    {RC_VERSION_SAME, "INFORMATION : The version of this file is the same as the printer."},
    {RC_VERSION_UNCOMPARABLE, "ERROR : The version of this file cannot be compared with the printer."},
    {RC_HS_PROTOCOL_VERSION, "ERROR : High speed memory writing information is different.\n\tHighSpeedProtocolVersion is not right."},
    {RC_HS_BLOCK_SIZE, "ERROR : High speed memory writing information is different.\n\tMaxBlockSize is not right."},
    {RC_HS_BOOT_TYPE, "ERROR : High speed memory writing information is different.\n\tBootType is not right."},
    {RC_APP_ERROR, "ERROR : Application Error."},
    {RC_APP_COMMUNICATION, "ERROR : Application Error.\n\tCommunication error."},
    {RC_APP_MEMORY, "ERROR : Application Error.\n\tMemory error."},
    {RC_APP_FILE_SAVE, "ERROR : Application Error.\n\tFile save error."},
    {RC_FILE_WRITE, "ERROR : File write error."},
    {RC_INTERRUPTED, "ERROR : Application Error.\n\tThe run was interrupted."},
    {RC_PORT_FIND_OK, "INFORMATION : Port Find was successful."},
    {RC_COMM_TEST_OK, "INFORMATION : Communication test was successful."},
    {RC_UPLOAD_OK, "INFORMATION : Firmware upload was successful."},
    {RC_SELFTEST_OK, "INFORMATION : SelfTest print was successful."},
    {RC_GET_INFO_OK, "INFORMATION : Get infomation was successful."},
};

// The same words as the text of RC_APP_ERROR, so a reader of the message cannot tell an unlisted
// code from that one; the exit code printed beside it has to decide. A new code without a row
// above ends up here without any compile error.
constexpr const char* kUnknown = "ERROR : Application Error.";

}  // namespace

// Takes the result code as the run produced it, before ResultExitValue reduces it. A reduced value
// finds its row only where the reduction left the number unchanged. The first matching row wins,
// and the search is linear, which suits a call made a few times at the end of a run. The caller
// may keep the pointer but must not change or free the text.
const char* GetResultMessage(int32_t nCode) {
    for (const ResultMessage& m : kMessages)
        if (m.nCode == nCode) return m.szMessage;
    // Reached once every row has been compared. A text is returned and not null because callers
    // use the result unchecked: BuildHistoryRecord makes a std::string from it, which is undefined
    // for a null pointer.
    return kUnknown;
}
