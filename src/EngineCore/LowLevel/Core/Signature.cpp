/*
 * Refuses every signature and certificate without looking at the arguments, logging a warning on
 * the debug channel at each call.
 */
#include "EngineCore/LowLevel/Core/Signature.h"
#include "EngineCore/LowLevel/Core/Log.h"

bool Signature::ValidateSignature(const void*, uint32_t, const void*, uint32_t)
{
    Log::Warning(kLogChannelDebug, "Signature validation not supported in this version of the engine.");
    return false;
}

bool Signature::ValidateCertificate(const void*, uint32_t, bool, bool)
{
    Log::Warning(kLogChannelDebug, "Certificate validation not supported in this version of the engine.");
    return false;
}

String Signature::GetCertificateInformation(const void*, uint32_t)
{
    Log::Warning(kLogChannelDebug, "Certificate information not supported in this version of the engine.");
    // The answer is the one-character text 0, so a caller testing for an empty string will not see
    // one.
    return String("0");
}
