#pragma once

// The script packages that the script hosts open. Owned by the kernel, destroyed through its
// virtual destructor.
class ScriptPackageList
{
public:
    ScriptPackageList();
    virtual ~ScriptPackageList();
    ScriptPackageList(const ScriptPackageList&) = delete;
    ScriptPackageList& operator=(const ScriptPackageList&) = delete;
};
