#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"

class PakFile;

// Native plug-ins travel in a pack under "Plugins/", one folder per plug-in with a
// "Manifest.xml". Code cannot run from inside a pack, so when the game's pack is opened each
// accepted plug-in's files for this platform are written below the plug-in directory and
// removed from the pack's directory. This platform loads no libraries (see NativeLibrary):
// the files are written for the platform's own loader, never loaded by the engine.
//
// A manifest may carry a signature trailer after its end tag: u32 block count at 12 bytes
// after the tag's first byte, then blocks of {u32 type, u32 file count, the files' u32 path
// keys, the signature}. Every count and length in it is checked against the entry's size.
// Certificates cannot be validated here, so the kernel's certificate mode decides: in mode 1
// every plug-in is refused, otherwise every plug-in whose signed files are present is accepted.
class PakPluginExtractor
{
public:
    static constexpr const char* kPlatformName      = "BlackBerry";
    static constexpr const char* kPluginFolder      = "Plugins";
    static constexpr const char* kManifestEndTag    = "</manifest>";
    static constexpr uint32_t    kSignatureBlock    = 23;
    static constexpr uint32_t    kSignatureSize     = 128;
    // Masks the CRC-32 of the manifest digest into the key that scrambles stored signatures;
    // it must match the signing tool's.
    static constexpr uint32_t    kSignatureKeyMask  = 0x7F3D5A69u;

    // Runs inside the pack's open, the pack enabled. pluginDirectory: in, the destination
    // root; out, the plug-in root (the destination followed by the game's sub-folder, when
    // the game file names one, and "Plugins/"). gameFolder: the folder of game files the open
    // was given ("Games/"); gameName: the game the directory pass found under it.
    static void Extract(PakFile& pak, String& pluginDirectory, const String& gameFolder, const String& gameName,
                        bool variant);

    // Pieces of the above, open to tests.
    // The sub-folder of the game's plug-ins named by its game file ("<hex>/"), or "".
    static String GetGameSubfolder(PakFile& pak, const String& gameFolder, const String& gameName);
    // Whether the path lies in a "Contents/<platform>/" folder of another platform.
    static bool IsForOtherPlatform(const String& path);
    // The certificate of a manifest, with its spaces removed and its PEM armour, or "";
    // hasAttributes tells whether its start tag carries attributes.
    static String GetCertificateText(const uint8_t* manifest, uint32_t length, bool& hasAttributes);
    // Whether the plug-in whose manifest content this is may be extracted.
    static bool IsAccepted(PakFile& pak, const Buffer& manifest, uint32_t endTag, bool variant);

private:
    static void ExtractFiles(PakFile& pak, const String& folder, const String& pluginDirectory);
};
