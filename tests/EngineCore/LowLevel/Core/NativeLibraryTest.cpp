#include <gtest/gtest.h>
#include "EngineCore/LowLevel/Core/NativeLibrary.h"

// A library that certainly exists and exports a symbol: even it is not opened.
TEST(NativeLibrary, ThisPlatformLoadsNoLibraries)
{
    EXPECT_FALSE(NativeLibrary::IsLoadingSupported());
    NativeLibrary library;
    EXPECT_FALSE(library.IsOpen());
    EXPECT_FALSE(library.Open(String("libc.so.6")));
    EXPECT_FALSE(library.IsOpen());
    EXPECT_EQ(library.FindSymbol("malloc"), nullptr);
    EXPECT_EQ(library.FindSymbol("GetPlugin"), nullptr);
    library.Close();
    EXPECT_FALSE(library.IsOpen());
}
