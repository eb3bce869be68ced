#pragma once
#include <cstdint>

// The platform's persistent-storage manager. This platform has none: every query has a fixed
// answer, nothing is ever busy or pending.
class StorageManager
{
public:
    static bool Open();
    static bool IsAvailable();
    // Two numbers a script hands over when it opens the manager: kept, and acted on by nothing
    // on this platform.
    static void SetParameter1(uint32_t value);
    static void SetParameter2(uint32_t value);
    static uint32_t GetParameter1();
    static uint32_t GetParameter2();
    static void SetOption1(uint8_t value);
    static void SetOption2(uint8_t value);

    static bool CheckDevice();
    static bool CheckSpace();
    static bool CheckWriteAccess();
    static bool CheckExistence();
    static bool CheckValidity();
    static void CloseDevice();

    static uint8_t     IsBusy();
    static uint32_t    WhileBusy(uint32_t value);
    // Nonzero while an operation is pending; nothing ever makes one pending here.
    static uint8_t     GetPendingOperation();
    // False while an operation is pending; otherwise clears the last result.
    static bool        BeginOperation();
    // What the last operation left: 0 after BeginOperation, and nothing else sets it here.
    static int32_t     GetLastResult();
    static uint32_t    WhilePending(uint32_t value);
    static uint32_t    GetStatus();
};
