/*
 * Walks two parallel arrays, identifiers and function addresses, and stores them pair by pair, so
 * entry i of one must belong to entry i of the other.
 */
#include "EngineCore/HighLevel/AI/API/RegisterNativeAPIFunctions.h"
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/Kernel/NativeFunctionReceiver.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"

bool RegisterNativeAPIFunctions(NativeFunctionReceiver* table)
{
    // The receiver stores plain function addresses; the caller knows the native signature.
    for (uint32_t i = 0; i < kNativeAPIFunctionCount; ++i)
        table->SetFunction(kNativeFunctionIds[i].identifier, reinterpret_cast<NativeFunctionReceiver::Function>(kNativeAPIFunctions[i]));
    // The cast passes the int that %d reads, whatever type the constant has.
    Log::MessageF(kLogChannelDebug, "Registered %d native API functions", int(kNativeAPIFunctionCount));
    return true;
}
