#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

class AIScriptHost;
struct lua_State;

// Runs one entry of a script package through its Lua function (the package's table must be
// open on the host's Lua state) or through its native binding, with the same arguments, and
// gives the results of either back in one form, so that one table of cases checks both
// adapters. Handle arguments are registered on the host's handle table as the call is made.
namespace ScriptCallRunner
{
struct Arg
{
    // kOther is a Lua table, or a native value of a tag no binding knows.
    enum Type { kNil, kNumber, kString, kBoolean, kHandle, kRawHandle, kOther };
    Type        type    = kNil;
    double      number  = 0.0;
    std::string text;
    bool        boolean = false;
    uint32_t    kind    = 0;       // kHandle: the kind the new handle is registered under
    void*       target  = nullptr; // kHandle: its target; null gives handle 0
    uint32_t    handle  = 0;       // kRawHandle: passed as it is

    Arg() {}
    Arg(double v) : type(kNumber), number(v) {}
    Arg(int v) : type(kNumber), number(v) {}
    Arg(const char* s) : type(kString), text(s) {}
    Arg(const std::string& s) : type(kString), text(s) {}
    static Arg Nil() { return Arg(); }
    static Arg Bool(bool b);
    static Arg Handle(uint32_t kind, void* target);
    static Arg RawHandle(uint32_t handle);
    static Arg Other();
};

struct Call
{
    std::string      entry;
    std::vector<Arg> args;
};

// One result. Handles compare by the kind and target of their entry (a handle that names
// nothing has kind 0 and no target), numbers as 32-bit floats (NaN equal to NaN).
struct Result
{
    enum Type { kNil, kNumber, kString, kBoolean, kHandle, kOther };
    Type        type    = kNil;
    double      number  = 0.0;
    std::string text;
    bool        boolean = false;
    uint32_t    kind    = 0;
    void*       target  = nullptr;

    static Result Nil() { return Result(); }
    static Result Number(double v);
    static Result String(const std::string& s);
    static Result Boolean(bool b);
    static Result Handle(uint32_t kind, void* target);
    bool operator==(const Result& o) const;
    bool operator!=(const Result& o) const { return !(*this == o); }
};
typedef std::vector<Result> Results;
// How GoogleTest shows a result in a failure.
void PrintTo(const Result& result, std::ostream* out);
// The wanted results the package tests name most.
inline const Results kTrue{Result::Boolean(true)}, kFalse{Result::Boolean(false)}, kNone{}, kNil{Result::Nil()};
inline Results Number(double v) { return {Result::Number(v)}; }
inline Results Text(const std::string& s) { return {Result::String(s)}; }

// Lua: the function package.entry of the Lua state; native: the binding registered under
// "package.entry". A missing one is a test failure and gives no result.
Results Run(AIScriptHost& host, const char* package, const Call& call, bool native);
// One call of a sequence and the results it must give (none: not checked).
struct Step
{
    Call                   call;
    std::optional<Results> wanted;
};
// Runs the steps in order through one adapter: a test failure, naming where, the step and what
// it gave, for each result that differs from the one wanted.
void RunSteps(AIScriptHost& host, const char* package, const std::vector<Step>& steps, bool native, const std::string& where);

// A set-up on the fixture, a sequence of steps and a check of what they left.
template <class Fixture>
struct SequenceCase
{
    const char*                                      name;
    std::function<void(Fixture&)>                    setup;
    std::vector<Step>                                steps;
    std::function<void(Fixture&, const std::string&)> check;
};
// Every case through Lua, then every case through the native adapter, each after fresh (told
// the adapter); the check gets "Lua: " or "native: " and the case's name.
template <class Fixture>
void RunSequenceCases(Fixture& fixture, AIScriptHost& host, const char* package, const std::vector<SequenceCase<Fixture>>& cases,
                      const std::function<void(Fixture&, bool native)>& fresh)
{
    for (bool native : {false, true})
        for (const SequenceCase<Fixture>& c : cases)
        {
            const std::string where = std::string(native ? "native: " : "Lua: ") + c.name;
            fresh(fixture, native);
            if (c.setup) c.setup(fixture);
            RunSteps(host, package, c.steps, native, where);
            if (c.check) c.check(fixture, where);
        }
}

// Pushes the Lua function package.entry; when there is none, a test failure, and the stack is
// left as it was.
bool PushLuaFunction(lua_State* lua, const char* package, const char* entry);
// A Lua chunk compiled once and kept in the registry, so that calling it again asks for no
// memory; a chunk that does not compile is a test failure.
class LuaChunk
{
public:
    LuaChunk(lua_State* lua, const char* code);
    ~LuaChunk();
    LuaChunk(const LuaChunk&)            = delete;
    LuaChunk& operator=(const LuaChunk&) = delete;
    bool Loaded() const;
    // Runs the chunk: whether it ran and gave a number.
    bool CallGivesNumber();

private:
    lua_State* lua;
    int        ref;
};

// Arms a failure for the engine's next allocation and notes how many there were, so that a
// stretch of calls shows whether it asked for memory: Check is a test failure when one did.
class NoAllocationWatch
{
public:
    NoAllocationWatch();
    ~NoAllocationWatch();
    void Check();

private:
    uint32_t blocks;
    bool     armed = true;
};

// Runs the chunk once (it may make what it needs and warm up), then again under a
// NoAllocationWatch: a test failure when either run gives no number or the second asks for
// memory.
void ExpectSecondRunAllocatesNothing(LuaChunk& chunk);
// Calls the entry `times` times through its Lua function and then through its native binding,
// with the arguments made once beforehand (handles registered once), after one call of each
// to warm up: a test failure, naming the adapter, when either stretch asked the engine for
// memory. The Lua state's own allocations are not counted.
void ExpectRepeatedCallsAllocateNothing(AIScriptHost& host, const char* package, const Call& call, int times = 10000);

// Results as text for failure messages: nil, true, false, #<number>, s:<text> (cut at 40
// bytes), h<kind>:<target>.
std::string Show(const Results& results);
} // namespace ScriptCallRunner
