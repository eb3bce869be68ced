/*
 * Keeps the state found before each change and puts these back newest first, so a name changed
 * twice ends with the value it began with.
 */
#include "support/ScopedEnv.h"
#include <cstdlib>

ScopedEnv& ScopedEnv::Set(const char* name, const char* value)
{
    const char* old = std::getenv(name);
    m_saved.push_back({name, old != nullptr, old ? old : ""});
    if (value) setenv(name, value, 1);
    else       unsetenv(name);
    return *this;
}

ScopedEnv::~ScopedEnv()
{
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
    {
        if (it->had) setenv(it->name.c_str(), it->value.c_str(), 1);
        else         unsetenv(it->name.c_str());
    }
}
