/*
 * Only the exact value "1" allows skipping; unset does not.
 */
#include "support/GLAvailability.h"
#include <cstdlib>
#include <cstring>

bool GLAvailability::MissingContextMaySkip()
{
    const char* value = std::getenv(kAllowVariable);
    return value && std::strcmp(value, "1") == 0;
}
