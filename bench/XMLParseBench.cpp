// Parsing and freeing XML with the engine's parser against pugixml's load_buffer (which copies
// the text, as the engine's parse reads its own copy): a large catalogue of real shape, a set
// of small documents like a game's descriptions, HUDs and saves, and the first parse of a
// fresh process. Engine and anchor parse the same texts; each case is named <case>_Engine and
// <case>_Anchor so that bench/ratios.py pairs them.
#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "EngineCore/HighLevel/XML/XMLObject.h"

namespace
{
// A catalogue of items, like a package or locale catalogue: a declaration, a document type
// with an internal subset, namespaces, entities, comments, attributes in both quotes, nested
// elements and text.
std::string MakeCatalogue(int items)
{
    std::string t =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE catalogue [\n"
        "  <!ELEMENT catalogue (item)*>\n"
        "  <!ELEMENT item (title, description, tags?, size?)>\n"
        "  <!ATTLIST item id ID #REQUIRED price CDATA \"0.00\" available (yes|no) 'yes'>\n"
        "  <!ENTITY vendor \"Halcyon &amp; Partners\">\n"
        "  <!-- the subset ends with ']>' -->\n"
        "]>\n"
        "<!-- generated catalogue -->\n"
        "<catalogue xmlns=\"urn:example:catalogue\" xmlns:m=\"urn:example:media\" version=\"3\">\n";
    char item[1024];
    for (int i = 0; i < items; ++i)
    {
        std::snprintf(item, sizeof(item),
                      "\t<item id=\"i%d\" price=\"%d.%02d\" available='%s'>\n"
                      "\t\t<title>Item number %d</title>\n"
                      "\t\t<description>A plain description of item %d &amp; its parts, &lt;%d&gt; in all, "
                      "&quot;boxed&quot;.</description>\n"
                      "\t\t<!-- stock %d -->\n"
                      "\t\t<tags><tag>alpha</tag><tag>beta</tag><tag kind=\"x\"/></tags>\n"
                      "\t\t<m:image m:src=\"Textures/item%d.jpg\" m:w=\"%d\" m:h=\"%d\"/>\n"
                      "\t</item>\n",
                      i, i % 1000, i % 100, i % 3 ? "yes" : "no", i, i, i % 9, i * 7, i, i % 640, i % 480);
        t += item;
    }
    t += "</catalogue>\n<!-- end -->\n";
    return t;
}

// A small document of one of a game's kinds (HUD template, environment, save).
std::string MakeSmallDocument(int index, size_t targetSize)
{
    std::string t = "<?xml version=\"1.0\"?>\n";
    char        line[512];
    switch (index % 3)
    {
    case 0:
        t += "<Hud name=\"menu" + std::to_string(index) + "\">\n";
        for (int i = 0; t.size() < targetSize; ++i)
        {
            std::snprintf(line, sizeof(line),
                          "  <Component name=\"button%d\" type=\"Button\" x=\"%d\" y=\"%d\" w=\"120\" h=\"32\">\n"
                          "    <Text value=\"Play &amp; win %d\" font=\"Default\"/>\n"
                          "    <Action event=\"onClick\" target=\"menu.play%d\"/>\n"
                          "  </Component>\n",
                          i, i * 13 % 800, i * 7 % 600, i, i);
            t += line;
        }
        t += "</Hud>\n";
        break;
    case 1:
        t += "<Environment>\n";
        for (int i = 0; t.size() < targetSize; ++i)
        {
            std::snprintf(line, sizeof(line), "  <Variable name=\"score%d\" type=\"number\">%d.%d</Variable>\n", i, i * 37,
                          i % 10);
            t += line;
        }
        t += "</Environment>\n";
        break;
    default:
        t += "<!-- saved game -->\n<Save version='2'>\n";
        for (int i = 0; t.size() < targetSize; ++i)
        {
            std::snprintf(line, sizeof(line),
                          "  <Object id=\"%d\" model=\"Crate\"><Position>%d %d %d</Position>"
                          "<State>idle</State></Object>\n",
                          i, i % 100, i % 50, i % 25);
            t += line;
        }
        t += "</Save>\n";
        break;
    }
    return t;
}

const std::string& LargeDocument()
{
    static std::string text = MakeCatalogue(8000); // about 3 MB
    return text;
}

const std::string& MediumDocument()
{
    static std::string text = MakeCatalogue(300); // about 120 KB
    return text;
}

// Sizes from 2 KB to 100 KB, most of them small.
const std::vector<std::string>& SmallDocuments()
{
    static std::vector<std::string> docs = [] {
        std::vector<std::string> d;
        for (int i = 0; i < 60; ++i) d.push_back(MakeSmallDocument(i, size_t(2048 + (i * i * 29) % 100000)));
        return d;
    }();
    return docs;
}

bool ParseEngine(const std::string& text)
{
    XMLObject xml;
    bool      ok = xml.CreateFromString(text.c_str());
    benchmark::DoNotOptimize(xml.GetRootElement());
    return ok;
}

bool ParseAnchor(const std::string& text)
{
    pugi::xml_document     doc;
    pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size());
    benchmark::DoNotOptimize(doc.first_child().internal_object());
    return bool(r);
}

template <bool (*Parse)(const std::string&)>
void ParseOne(benchmark::State& state, const std::string& text)
{
    for (auto _ : state)
        if (!Parse(text)) state.SkipWithError("parse failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

template <bool (*Parse)(const std::string&)>
void ParseSmall(benchmark::State& state)
{
    const std::vector<std::string>& docs  = SmallDocuments();
    int64_t                         bytes = 0;
    for (const std::string& d : docs) bytes += int64_t(d.size());
    for (auto _ : state)
        for (const std::string& d : docs)
            if (!Parse(d)) state.SkipWithError("parse failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void BM_XMLLarge_Engine(benchmark::State& state) { ParseOne<ParseEngine>(state, LargeDocument()); }
void BM_XMLLarge_Anchor(benchmark::State& state) { ParseOne<ParseAnchor>(state, LargeDocument()); }
void BM_XMLMedium_Engine(benchmark::State& state) { ParseOne<ParseEngine>(state, MediumDocument()); }
void BM_XMLMedium_Anchor(benchmark::State& state) { ParseOne<ParseAnchor>(state, MediumDocument()); }
void BM_XMLSmall_Engine(benchmark::State& state) { ParseSmall<ParseEngine>(state); }
void BM_XMLSmall_Anchor(benchmark::State& state) { ParseSmall<ParseAnchor>(state); }

// ---- the first parse of a fresh process ----
//
// Each iteration starts this program again with --cold-parse=<engine|anchor>; the new process
// builds the medium document, times one parse and free (processor time), and writes the
// nanoseconds to a pipe.

const char* const kColdOption = "--cold-parse=";

void ColdParse(benchmark::State& state, const char* which)
{
    for (auto _ : state)
    {
        int fds[2];
        if (pipe(fds) != 0)
        {
            state.SkipWithError("pipe");
            return;
        }
        pid_t child = fork();
        if (child == 0)
        {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            std::string option = std::string(kColdOption) + which;
            execl("/proc/self/exe", "XMLParseBench", option.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char    text[64] = {0};
        ssize_t n        = read(fds[0], text, sizeof(text) - 1);
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            state.SkipWithError("cold parse failed");
            return;
        }
        state.SetIterationTime(double(std::strtoull(text, nullptr, 10)) * 1e-9);
    }
}

void BM_XMLColdFirstParse_Engine(benchmark::State& state) { ColdParse(state, "engine"); }
void BM_XMLColdFirstParse_Anchor(benchmark::State& state) { ColdParse(state, "anchor"); }

int RunColdParse(const char* which)
{
    const std::string& text  = MediumDocument();
    bool               isEngine = std::strcmp(which, "engine") == 0;
    // The process's processor time, so that other work on a shared machine does not count.
    timespec start, end;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    bool ok = isEngine ? ParseEngine(text) : ParseAnchor(text);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    if (!ok) return 1;
    long long ns = (long long)(end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
    std::printf("%lld\n", ns);
    return 0;
}
}

BENCHMARK(BM_XMLLarge_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XMLLarge_Anchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XMLMedium_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XMLMedium_Anchor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XMLSmall_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XMLSmall_Anchor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XMLColdFirstParse_Engine)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XMLColdFirstParse_Anchor)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], kColdOption, std::strlen(kColdOption)) == 0)
            return RunColdParse(argv[i] + std::strlen(kColdOption));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
