/*
 * Answers storage requests with no storage behind them: opening fails, the checks succeed, and the
 * remaining calls read or write the plain variables below. These are shared by all callers and
 * have no locking.
 */
#include "EngineCore/LowLevel/Core/StorageManager.h"

namespace
{
uint32_t    g_parameters[2] = {0, 0};
uint8_t     g_options[2]    = {0, 0};
uint8_t     g_busy          = 0;
uint8_t     g_pending       = 0;
int32_t     g_lastResult    = 0;
uint32_t    g_status        = 0;
uint32_t    g_device        = 0;
}

bool StorageManager::Open() { return false; }
bool StorageManager::IsAvailable() { return false; }
void StorageManager::SetParameter1(uint32_t value) { g_parameters[0] = value; }
void StorageManager::SetParameter2(uint32_t value) { g_parameters[1] = value; }
uint32_t StorageManager::GetParameter1() { return g_parameters[0]; }
uint32_t StorageManager::GetParameter2() { return g_parameters[1]; }
void StorageManager::SetOption1(uint8_t value) { g_options[0] = value; }
void StorageManager::SetOption2(uint8_t value) { g_options[1] = value; }

// The checks succeed even though Open and IsAvailable return false, so true here does not mean
// that storage exists.
bool StorageManager::CheckDevice() { return true; }
bool StorageManager::CheckSpace() { return true; }
bool StorageManager::CheckWriteAccess() { return true; }
bool StorageManager::CheckExistence() { return true; }
bool StorageManager::CheckValidity() { return true; }
void StorageManager::CloseDevice() { g_device = 0; }

uint8_t StorageManager::IsBusy() { return g_busy; }
// The argument comes back unchanged whatever IsBusy reports; WhilePending does the same.
uint32_t StorageManager::WhileBusy(uint32_t value) { return value; }
uint8_t StorageManager::GetPendingOperation() { return g_pending; }

bool StorageManager::BeginOperation()
{
    // Refusing leaves the previous result in place; it is cleared only when the operation may
    // begin.
    if (g_pending) return false;
    g_lastResult = 0;
    return true;
}

int32_t StorageManager::GetLastResult() { return g_lastResult; }
uint32_t StorageManager::WhilePending(uint32_t value) { return value; }
uint32_t StorageManager::GetStatus() { return g_status; }
