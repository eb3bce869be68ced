#pragma once
#include <string>
#include <vector>

// Sets or unsets environment variables for the life of the object and puts back what was
// there before.
class ScopedEnv
{
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    ScopedEnv& Set(const char* name, const char* value); // null value: unset
    ScopedEnv& Unset(const char* name) { return Set(name, nullptr); }

private:
    struct Saved
    {
        std::string name;
        bool        had;
        std::string value;
    };
    std::vector<Saved> m_saved;
};
