#pragma once
#include <string>

// The demo game of demo/, built as scripts/play.sh builds it: DemoBuilder writes the game into
// a staging folder and PakWriter packs that folder. The tools are the built ones beside the
// tests.
std::string ToolBinary(const char* name);
// Writes the pack at packPath (its folders are made), staging the game in stageDir. An empty
// result on success; otherwise what failed.
std::string BuildDemoPack(const std::string& stageDir, const std::string& packPath);
