#pragma once
#include <new>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Resource.h"

// A started kernel, so objects come from (and go back to) its object factory.
class KernelObjectsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Kernel::GetInstance().Init(1)); }
    void TearDown() override { Kernel::GetInstance().Shutdown(); }
    static ObjectFactory& Factory() { return *Kernel::GetInstance().GetObjectFactory(); }
};

// A resource that records the order in which its references are released.
class RecordingResource : public Resource
{
public:
    RecordingResource(std::vector<int>& releases, int tag, const char* name)
        : Resource(6), m_releases(releases), m_tag(tag)
    {
        SetName(String(name));
    }
    void Release() override
    {
        m_releases.push_back(m_tag);
        if (DropReference()) delete this;
    }

private:
    std::vector<int>& m_releases;
    int               m_tag;
};
