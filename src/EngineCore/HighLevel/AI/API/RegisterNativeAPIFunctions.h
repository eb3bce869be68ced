#pragma once

class NativeFunctionReceiver;

// Hands every native binding of the script API to the table under its fixed identifier,
// package by package in alphabetical order (the ai package has none), then logs the count.
// Callers pass a live table; registering twice stores the same pairs again.
bool RegisterNativeAPIFunctions(NativeFunctionReceiver* table);
