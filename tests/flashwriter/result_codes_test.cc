/*
 * Pins the text and the exit value that belong to each result code. One table of codes and exact
 * texts serves two tests from opposite sides: one walks it and expects every text, the other
 * sweeps a range of numbers and expects the general application error wherever the table has no
 * entry. Hand-picked codes cover the edges that the sweep does not reach. The reduction of a code
 * to an exit value is checked apart from the texts, since several codes share one exit value while
 * their texts differ.
 */
#include "flashwriter/result_codes.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// One expected pair. The text points to a string literal, so an entry owns nothing and the table
// can be a plain constant array. A new result code needs an entry here, or the sweep further down
// fails as soon as the code lies in its range and has its own text.
struct MessageCase {
    int32_t code;
    const char* text;
};

// The complete table.
const MessageCase kTable[] = {
    {0, "INFORMATION : Firmware updating was successful."},
    {1, "ERROR : The version of this file and the printer is different."},
    {2, "ERROR : Burnix cannot get version information from the printer.\n\tThe printer has not started normally.\n\tPlease turn off printer,and turn on printer.\n\tPlease check printer version manually."},
    {3, "ERROR : Firmware updating was successful.\n\tBut the printer has not started normally.\n\tPlease turn off printer,and turn on printer."},
    {4, "WANNING : Firmware updating was successful.\n\tBut Burnix has not checked the boot version.\n\tPlease check printer version manually."},
    {5, "INFORMATION : Get infomation was successful.\n\tPlease power off the printer."},
    {100, "ERROR : Can't open communication port.\n\tPlease check the communication setup of application and printer.\n\tPlease check connection of I/F cable and power supply cable."},
    {101, "ERROR : Can't communicate with the printer.\n\tPlease check the communication setup of application and printer.\n\tPlease check connection of I/F cable and power supply cable."},
    {102, "ERROR : Can't set the printer to memory writing mode.\n\tPlease set manually the printer to memory writing mode."},
    {103, "ERROR : Can't set the printer to serial negotiation mode.\n\tPlease execute as the -n0 option."},
    {200, "ERROR : Can't open firmware file.\n\tPlease check the file."},
    {201, "ERROR : This file format is inaccurate.\n\tPlease check the file."},
    {202, "ERROR : This file format is inaccurate.\n\tPlease check the file."},
    {203, "ERROR : This file format is inaccurate.\n\tPlease check the file."},
    {204, "ERROR : There is no required file.\n\tPlease check the file."},
    {205, "ERROR : Printer ID is different.This file cannot use.\n\tPlease check the file."},
    {300, "ERROR : Printer information check error.\n\tPlease check the file or the printer."},
    {301, "ERROR : Printer information check error.\n\tPrinter ID is different.\n\tPlease check the file or the printer."},
    {302, "ERROR : Printer information check error.\n\tBoot version ID is different.\n\tPlease check the file or the printer."},
    {303, "ERROR : Printer information check error.\n\tMain ROM size is different.\n\tPlease check the file or the printer."},
    {304, "ERROR : Printer information check error.\n\tSub ROM size is different.\n\tPlease check the file or the printer."},
    {305, "ERROR : Printer information check error.\n\tPrinter information is different.\n\tPlease check the file or the printer."},
    {306, "ERROR : Printer information check error.\n\tVersion information is different.\n\tPlease check the file or the printer."},
    {307, "ERROR : Printer information check error.\n\tMemory information is different.\n\tPlease check the file or the printer."},
    {308, "ERROR : Printer information check error.\n\tDip switch information is different.\n\tPlease check the file or the printer."},
    {309, "ERROR : Printer information check error.\n\tHigh speed memory writing information is different.\n\tPlease check the file or the printer."},
    {400, "ERROR : Communication Error.\n\tFailed in transmission of data."},
    {401, "ERROR : Communication Error.\n\tThere is no response from the printer."},
    {402, "ERROR : Communication Error.\n\tUnusual status was received from the printer."},
    {403, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tThe checksum of a packet is different."},
    {404, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tParity,flaming or overrun error etc."},
    {405, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tCan't erase data of Flash ROM."},
    {406, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tReceiv buffer full error."},
    {407, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tThe CRC of a packet is different."},
    {408, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tThe packet of unusual size was transmitted."},
    {409, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tThese load addresses are not in FlashROM."},
    {410, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tCan't write to Flash ROM."},
    {411, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tUnusual ACK(S2/S3) status was received."},
    {412, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tUnusual ACK(SA Header) status was received."},
    {413, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tUnusual ACK(SA Data) status was received."},
    {414, "ERROR : Communication Error.\n\tUnusual status was received from the printer.\n\tFailed in transmission or reception of end record."},
    {415, "ERROR : Communication Error.\n\tCan't set the printer to normal mode."},
    {416, "ERROR : Hard reset error.\n\tCan't start the printer."},
    {500, "INFORMATION : The version of this file is older than the printer."},
    {501, "INFORMATION : The version of this file is newer then the printer."},
    {502, "INFORMATION : The version of this file is the same as the printer."},
    {503, "ERROR : The version of this file cannot be compared with the printer."},
    {600, "ERROR : High speed memory writing information is different.\n\tHighSpeedProtocolVersion is not right."},
    {601, "ERROR : High speed memory writing information is different.\n\tMaxBlockSize is not right."},
    {602, "ERROR : High speed memory writing information is different.\n\tBootType is not right."},
    {1000, "ERROR : Application Error."},
    {1001, "ERROR : Application Error.\n\tCommunication error."},
    {1002, "ERROR : Application Error.\n\tMemory error."},
    {1003, "ERROR : Application Error.\n\tFile save error."},
    {1004, "ERROR : File write error."},
    {1006, "ERROR : Application Error.\n\tThe run was interrupted."},   // a stopped run, beside the classic table
    {0x10000, "INFORMATION : Port Find was successful."},
    {0x20000, "INFORMATION : Communication test was successful."},
    {0x30000, "INFORMATION : Firmware upload was successful."},
    {0x40000, "INFORMATION : SelfTest print was successful."},
    {0x50000, "INFORMATION : Get infomation was successful."},
};

TEST(ResultCodes, EveryMessageOfTheTable) {
    // Compares the characters and not the pointers, so spelling, line breaks and tabs all count: a
    // change to a single letter of a message has to be made in the table too. The code is added to
    // the output because a failed comparison shows only the texts, and many of those begin alike.
    for (const MessageCase& c : kTable) EXPECT_STREQ(GetResultMessage(c.code), c.text) << "code " << c.code;
}

// Most of these sit directly beside a known code: 6 follows 5, 99 precedes 100, 310 follows 309,
// and 1005 is the gap between 1004 and 1006. 0x10001 shows that the whole number is looked up: its
// low half alone would give the message of code 1, its high half that of 0x10000.
TEST(ResultCodes, UnknownCodesAreApplicationErrors) {
    // The smallest value needs the cast because 0x80000000u is unsigned, and a braced list in a
    // range-for must have elements of one type. Together with 0x7FFFFFFF it covers both ends of
    // the 32-bit range.
    for (int32_t code : {6, 99, 104, 206, 310, 417, 504, 603, 999, 1005, -1, 0x60000, 0x10001,
                         static_cast<int32_t>(0x80000000u), 0x7FFFFFFF})
        EXPECT_STREQ(GetResultMessage(code), "ERROR : Application Error.") << "code " << code;
}

// Only the codes of the table have a message of their own: sweep the
// classes so that a stray entry cannot hide.
TEST(ResultCodes, NoCodeOutsideTheTableHasAnotherText) {
    // A set gives a quick membership test in the sweep. It also takes in the codes from 0x10000
    // up, which the sweep never reaches; they do no harm here.
    std::set<int32_t> known;
    for (const MessageCase& c : kTable) known.insert(c.code);
    // Runs from -10 to 1099, so it starts below zero and passes the last small code, 1006. A code
    // added at 1100 or above would escape this loop and needs the range extended.
    for (int32_t code = -10; code < 1100; ++code) {
        if (!known.count(code)) {
            // Code 1000 has this same text as its own entry, so from the message alone it cannot
            // be told from an unknown code.
            EXPECT_STREQ(GetResultMessage(code), "ERROR : Application Error.") << code;
        }
    }
}

// Success codes such as 0x30000 keep their kind in the upper half, so they all end as 0 like a
// plain success, while error codes below 0x10000 pass unchanged. The message therefore has to be
// looked up from the full code, before this reduction: 0x30000 speaks of an upload, 0 of an
// update.
TEST(ResultCodes, ExitValueIsTheLow16Bits) {
    struct Case { int32_t code; int32_t exit; };
    // 1004 shows that the value is not cut to 8 bits. For -1 the result is 0xFFFF, that is 65535:
    // the low half is taken without extending its sign.
    const Case cases[] = {{0, 0}, {416, 416}, {1004, 1004}, {0x10000, 0}, {0x30000, 0}, {0x50000, 0},
                          {0x10001, 1}, {-1, 0xFFFF}};
    for (const Case& c : cases) EXPECT_EQ(ResultExitValue(c.code), c.exit) << c.code;
}

}  // namespace
