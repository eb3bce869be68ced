#include "EngineCore/HighLevel/AI/ScriptPackageList.h"

ScriptPackageList::ScriptPackageList() {}

ScriptPackageList::~ScriptPackageList() {}
