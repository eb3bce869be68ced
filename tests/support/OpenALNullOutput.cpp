// Linked into every test program: OpenAL Soft reads its driver list once per process, before
// the first OpenAL call, so it is set while the program loads. Tests that start the sound
// device (type 1) then run on OpenAL Soft's null output on a machine without sound. A driver
// list already in the environment is kept.
#include <cstdlib>

namespace
{
struct OpenALNullOutput
{
    OpenALNullOutput() { setenv("ALSOFT_DRIVERS", "null", 0); }
} g_openALNullOutput;
}
