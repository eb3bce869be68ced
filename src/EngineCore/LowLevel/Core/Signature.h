#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/String.h"

// Integrity checks of native plug-ins. This platform has no signature support: every check
// fails with a warning, so a build that demands certified plug-ins refuses them.
class Signature
{
public:
    static bool   ValidateSignature(const void* signature, uint32_t signatureLength, const void* data, uint32_t dataLength);
    static bool   ValidateCertificate(const void* certificate, uint32_t certificateLength, bool flag, bool lenientMode);
    static String GetCertificateInformation(const void* certificate, uint32_t certificateLength);
};
