// Link measurements selected by the debug switches: the NULL test and the
// DMA test. Results only go to the debug log.
#pragma once
#include <cstdint>

class TQVComm;

constexpr int32_t kNullBlock = 2048;
constexpr int32_t kNullBlocksOther = 32;
constexpr int32_t kDmaDataBytes = 65536;
constexpr uint32_t kDmaRasterSettleMs = 1000;
constexpr int32_t kDmaEthernetResponseSeconds = 10;

void NullTest(TQVComm& comm, int32_t nSleepMs);
void DmaTest(TQVComm& comm);
