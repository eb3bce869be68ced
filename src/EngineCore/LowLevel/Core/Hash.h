#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/String.h"

// The engine's message digests and its Base64 encoder. Digests come back as lower-case
// hexadecimal text (32 digits for MD5, 40 for SHA-1 and HMAC-SHA1); Base64 uses the standard
// alphabet with "=" padding and no line breaks. Every call keeps its state on the stack.
class Hash
{
public:
    // Over the text's characters, without the terminating zero.
    static String MD5(const String& text);
    static String MD5(uint32_t length, const void* bytes);
    // The empty String when the digest is refused (input beyond the 64-bit bit count).
    static String SHA1(uint32_t length, const void* bytes);
    static String SHA1(const String& text);
    // The 20 raw bytes of a SHA-1; false when refused.
    static bool   SHA1Bytes(uint32_t length, const void* bytes, uint8_t digest[20]);
    // HMAC with SHA-1 of the message's characters under the key's characters.
    static String HMACSHA1(const String& message, const String& key);
    static String HMACSHA1(uint32_t messageLength, const void* message, uint32_t keyLength, const void* key);
    static String EncodeBase64(uint32_t length, const void* bytes);
};
