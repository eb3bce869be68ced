/*
 * Defines the counter TestResource raises on construction and lowers on destruction.
 */
#include "TestResource.h"

int TestResource::s_live = 0;
