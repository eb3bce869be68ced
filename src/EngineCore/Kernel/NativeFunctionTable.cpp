#include "EngineCore/Kernel/NativeFunctionTable.h"

NativeFunctionTable::NativeFunctionTable() : m_slots{} {}

NativeFunctionTable::~NativeFunctionTable() {}
