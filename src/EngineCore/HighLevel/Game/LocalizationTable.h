#pragma once

// The game's table of localised texts. Owned by the kernel.
class LocalizationTable
{
public:
    LocalizationTable();
    ~LocalizationTable();
    LocalizationTable(const LocalizationTable&) = delete;
    LocalizationTable& operator=(const LocalizationTable&) = delete;
};
