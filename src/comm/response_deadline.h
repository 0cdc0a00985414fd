// How long one printer reply may take in all. The per-byte time-out alone
// lets a printer that sends a byte now and then hold a read for ever, so
// every reply also gets an overall deadline: its first-byte allowance plus
// its largest size at the slowest rate a printer line carries.
#pragma once
#include <cstdint>

// The setting and its default: 100 bytes a second is a 1200-baud line with
// parity and two stop bits (12 bits a byte), the slowest the library drives.
constexpr const char* QV_RESPONSE_MIN_RATE_SETTING = "QVLNK_RESPONSE_MIN_RATE";
constexpr uint32_t QV_RESPONSE_MIN_RATE_DEFAULT = 100;

// Bytes a second every reply must at least keep up (QVLNK_RESPONSE_MIN_RATE).
uint32_t ResponseMinRate();

// Milliseconds a reply of at most nMaxBytes may take, the first byte given
// nFirstMs: nFirstMs + nMaxBytes at the minimum rate.
uint64_t ResponseBudgetMs(uint64_t nMaxBytes, uint64_t nFirstMs);
