// Parsing a document of a few megabytes with the engine's parser and with pugixml, the
// anchor: both read the same text into a tree and free it again.
#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <cstdio>
#include <string>
#include "EngineCore/HighLevel/XML/XMLObject.h"

namespace
{
const std::string& Document()
{
    static std::string text = [] {
        std::string t = "<?xml version=\"1.0\"?>\n<!-- generated catalogue -->\n<catalogue version=\"3\">\n";
        char item[512];
        for (int i = 0; i < 20000; ++i)
        {
            std::snprintf(item, sizeof(item),
                          "\t<item id=\"%d\" name=\"Item number %d\" price=\"%d.%02d\" available='yes'>\n"
                          "\t\t<description>A plain description of item %d &amp; its parts.</description>\n"
                          "\t\t<tags><tag>alpha</tag><tag>beta</tag><tag kind=\"x\"/></tags>\n"
                          "\t\t<size w=\"%d\" h=\"%d\"/>\n"
                          "\t</item>\n",
                          i, i, i % 1000, i % 100, i, i % 640, i % 480);
            t += item;
        }
        t += "</catalogue>\n";
        return t;
    }();
    return text;
}

void EngineParse(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state)
    {
        XMLObject xml;
        bool ok = xml.CreateFromString(text.c_str());
        benchmark::DoNotOptimize(ok);
        if (!ok) state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void PugiParse(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state)
    {
        pugi::xml_document doc;
        pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size());
        benchmark::DoNotOptimize(r);
        if (!r) state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
}

BENCHMARK(EngineParse)->Unit(benchmark::kMillisecond);
BENCHMARK(PugiParse)->Unit(benchmark::kMillisecond);
