#include "EngineCore/HighLevel/Game/LocalizationTable.h"

LocalizationTable::LocalizationTable() {}

LocalizationTable::~LocalizationTable() {}
