/*
 * Hands every caller the same modifiable options record, built on first call.
 */
#include "EngineCore/HighLevel/XML/XMLWriteOptions.h"
#include "EngineCore/HighLevel/XML/XMLEscapeTable.h"

XMLWriteOptions& XMLWriteOptions::GetDefault()
{
    static XMLWriteOptions s_default = {1, 1, '"', &XMLEscapeTable::GetDefault(), 0};
    return s_default;
}
