// TKeycodeReader: reads the printer's list of NV graphics key codes, block by
// block, into the caller's buffer, never past its capacity.
#pragma once
#include <cstddef>
#include <cstdint>

class TQVComm;

// Results.
constexpr int32_t KC_READ_OK = 1;
constexpr int32_t KC_READ_FAILED = 1000;   // the "Application Error" code

class TKeycodeReader {
public:
    static constexpr size_t kReplyMax = 128;

    explicit TKeycodeReader(TQVComm& comm) : m_comm(comm) {}

    // 1 with the list in pBuffer and its length in *pLength; 1000 on failure
    // (*pLength untouched; text already copied stays). A list longer than
    // nCapacity fails before anything is written past it.
    int32_t Read(char* pBuffer, int32_t* pLength, size_t nCapacity);

private:
    bool SendBytes(const uint8_t* pData, size_t nLen);
    void Console(const char* szText);

    TQVComm& m_comm;
};

int32_t ReadKeycode(TQVComm& comm, char* pBuffer, int32_t* pLength, size_t nCapacity);
