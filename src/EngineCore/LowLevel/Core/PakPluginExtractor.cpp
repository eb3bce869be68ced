/*
 * Moves native plug-ins out of an opened pack. Extract goes through the pack's manifests,
 * IsAccepted judges each one from its signature trailer and the kernel's certificate mode, and
 * ExtractFiles then writes the folder's files and drops them from the pack's directory. The pack
 * is the shared state: its directory shrinks as plug-ins are handled, so manifests are looked up
 * by key each time. Acceptance has to come before extraction because it reads the signed files
 * from the pack itself.
 */
#include "EngineCore/LowLevel/Core/PakPluginExtractor.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Hash.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/Signature.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include <cstring>

namespace
{
// Folder names as they appear below "Contents/". This platform's own name is absent, and a folder
// that is not listed counts as meant for this device.
const char* const kOtherPlatforms[] = {"Windows", "WinRT",     "WinCE", "Mac",     "Linux",   "XB360", "Symbian",
                                       "iOS",     "Wii",       "Angstrom", "Android", "PSP",  "Palm",  "PS3",
                                       "NaCl",    "Marmalade", "3DS",   "Bada",    "Brew"};

const char kCertificateBegin[] = "-----BEGIN CERTIFICATE-----\n";
const char kCertificateEnd[]   = "\n-----END CERTIFICATE-----";

// Builds the value byte by byte, lowest first, so the pointer needs no alignment.
uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Reads a trailer without ever leaving its bytes.
struct TrailerReader
{
    const uint8_t* data;
    uint32_t       size;
    uint32_t       position;

    // Relies on position never passing size, since the unsigned difference would wrap to a huge
    // count. IsAccepted starts the reader within the bytes, and both read methods keep it there.
    uint32_t Left() const { return size - position; }
    bool     ReadU32(uint32_t& value)
    {
        if (Left() < 4) return false;
        value = ::ReadU32(data + position);
        position += 4;
        return true;
    }
    bool Take(uint32_t count, const uint8_t*& bytes)
    {
        // Comparing with what is left, rather than adding count to position, cannot overflow. On
        // failure neither position nor bytes changes.
        if (Left() < count) return false;
        bytes = data + position;
        position += count;
        return true;
    }
};

// Index of text in [start, end) of the bytes, or -1.
int64_t FindText(const uint8_t* bytes, uint32_t start, uint32_t end, const char* text)
{
    // The loop below counts in 64 bits, so p + length cannot wrap for ranges near 4 GB. A start
    // beyond end, or a text longer than the range, gives -1.
    const uint32_t length = uint32_t(std::strlen(text));
    for (uint64_t p = start; p + length <= end; ++p)
        if (std::memcmp(bytes + p, text, length) == 0) return int64_t(p);
    return -1;
}

// The answer wherever no validated certificate settles the matter: mode 1 refuses, every other
// mode accepts.
bool AcceptedUnlessCertified() { return Kernel::GetInstance().GetCertificateMode() != 1; }
}

// Opens the game file in the pack and reads a number from its header to name the folder. Anything
// unexpected, from a missing file to an unknown tag, gives an empty string, and the plug-in
// directory then gets no sub-folder.
String PakPluginExtractor::GetGameSubfolder(PakFile& pak, const String& gameFolder, const String& gameName)
{
    String result;
    if (gameName.IsEmpty()) return result;
    String path(gameFolder);
    path.Append(gameName);
    path.AppendChar('.');
    path.AppendCString(GameFactory::kGameFileExtension);

    Buffer   content;
    uint32_t size = 0;
    if (!pak.OpenFile(path, &content, size, 0, 0)) return result;
    // Resource header: u32 tag length, the tag, u8 version; from version 16 on a u32 follows.
    const uint8_t* bytes = content.GetData();
    const uint32_t total = content.GetSize();
    if (total < 4) return result;
    const uint32_t tagLength = ReadU32(bytes);
    // Makes sure that all fields read below are present: with a 3-letter tag that takes 4 + 3 + 1
    // + 4 = 12 bytes. The limit of 4 also keeps the copy within tag, whose fifth byte remains the
    // terminator.
    if (tagLength < 1 || tagLength > 4 || uint64_t(4) + tagLength + 1 + 4 > total) return result;
    char tag[5] = {0, 0, 0, 0, 0};
    std::memcpy(tag, bytes + 4, tagLength);
    if (std::strcmp(tag, "NcP") != 0 && std::strcmp(tag, "NcI") != 0 && std::strcmp(tag, "NcX") != 0) return result;
    const uint8_t version = bytes[4 + tagLength];
    if (version <= 15) return result;
    const uint32_t folder = ReadU32(bytes + 4 + tagLength + 1);
    if (folder == 0) return result;
    // Written in base 16, so the number 4660 gives "1234/".
    result = String::FromUnsigned(folder, 16);
    result.AppendChar('/');
    return result;
}

bool PakPluginExtractor::IsForOtherPlatform(const String& path)
{
    for (const char* platform : kOtherPlatforms)
    {
        // The slash at the end makes the whole folder name match, so "Contents/MacTools/" is not
        // taken for "Contents/Mac/".
        String folder("Contents/");
        folder.AppendCString(platform);
        folder.AppendChar('/');
        if (path.Contains(folder)) return true;
    }
    return false;
}

// Finds the first real certificate element by plain text search, without parsing the XML.
// IsAccepted passes the position of the end tag as length, so the trailer's bytes are not
// searched.
String PakPluginExtractor::GetCertificateText(const uint8_t* manifest, uint32_t length, bool& hasAttributes)
{
    hasAttributes = false;
    String result;
    int64_t contentStart = -1;
    for (int64_t at = FindText(manifest, 0, length, "<certificate"); at >= 0;
         at = FindText(manifest, uint32_t(at) + 1, length, "<certificate"))
    {
        // Skips the 12 characters of "<certificate" to see what follows the name. In
        // "<certificates><certificate>" the first match is followed by 's', so the search goes on
        // and finds the second at 14, whose content starts at 27.
        uint32_t next = uint32_t(at) + 12;
        if (next >= length) break;
        char c = char(manifest[next]);
        if (c == '>')
        {
            contentStart = next + 1;
            break;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
        {
            int64_t close = FindText(manifest, next, length, ">");
            if (close < 0) break;
            // Any white space after the name sets this, even in "<certificate >". IsAccepted uses
            // it to choose how signature lengths are read from the trailer.
            hasAttributes = true;
            contentStart  = close + 1;
            break;
        }
        // "<certificates", "<certificateChain": another element.
    }
    if (contentStart < 0) return result;
    int64_t contentEnd = FindText(manifest, uint32_t(contentStart), length, "</certificate>");
    if (contentEnd < 0) return result;

    // Only spaces are dropped; line breaks and tabs stay as they are. An element holding nothing
    // but spaces counts as no certificate.
    String content;
    for (int64_t i = contentStart; i < contentEnd; ++i)
        if (manifest[i] != ' ') content.AppendChar(char(manifest[i]));
    if (content.IsEmpty()) return result;
    result.AssignCString(kCertificateBegin);
    result.Append(content);
    result.AppendCString(kCertificateEnd);
    return result;
}

// Works in stages: digest of the manifest text, certificate from the manifest, then the trailer's
// blocks up to the first signature block that lists files. A damaged trailer, a missing
// certificate or a missing signed file refuses the plug-in in every certificate mode.
bool PakPluginExtractor::IsAccepted(PakFile& pak, const Buffer& manifest, uint32_t endTag, bool variant)
{
    const uint8_t* bytes = manifest.GetData();
    const uint32_t size  = manifest.GetSize();
    // The digest covers the text through the end tag and the one byte after it (when there).
    const uint32_t tagEnd      = endTag + uint32_t(std::strlen(kManifestEndTag));
    // With the end tag at 100, its 11 characters end at 111 and the digest covers 112 bytes, which
    // is exactly where the trailer begins.
    const uint32_t digestBytes = tagEnd + 1 <= size ? tagEnd + 1 : size;
    const String   digest      = Hash::SHA1(digestBytes, bytes);

    // Also guarantees that the reader below starts inside the bytes. With the end tag at 100, up
    // to 114 bytes count as no trailer; 115 leave 3 bytes, too few for the block count, and are
    // refused as damaged.
    if (uint64_t(size) <= uint64_t(endTag) + 14) return AcceptedUnlessCertified(); // no trailer

    bool         hasAttributes = false;
    const String certificate   = GetCertificateText(bytes, endTag, hasAttributes);
    if (certificate.IsEmpty()) return false;

    TrailerReader reader = {bytes, size, endTag + 12};
    uint32_t      blocks = 0;
    // Each block takes at least its type and file count: a larger count cannot be true.
    if (!reader.ReadU32(blocks) || blocks > reader.Left() / 8)
    {
        Log::Warning(kLogChannelNone, "Native plug-in is invalid: damaged signature trailer");
        return false;
    }
    for (uint32_t b = 0; b < blocks; ++b)
    {
        uint32_t       type = 0, files = 0, signatureLength = 0;
        const uint8_t* keys      = nullptr;
        const uint8_t* signature = nullptr;
        // The order matters, as each read starts where the previous one stopped. Bounding files by
        // the bytes left also keeps files * 4 from overflowing.
        bool ok = reader.ReadU32(type) && reader.ReadU32(files) && files <= reader.Left() / 4 &&
                  reader.Take(files * 4, keys);
        if (ok)
        {
            // With attributes on the certificate element, each signature is preceded by its own
            // length. Without them it has the fixed 128 bytes, except that a signature block in
            // last place takes all remaining bytes, whatever their number.
            if (hasAttributes)
                ok = reader.ReadU32(signatureLength) && reader.Take(signatureLength, signature);
            else
            {
                signatureLength = (type == kSignatureBlock && b + 1 == blocks) ? reader.Left() : kSignatureSize;
                ok              = reader.Take(signatureLength, signature);
            }
        }
        if (!ok)
        {
            Log::Warning(kLogChannelNone, "Native plug-in is invalid: damaged signature trailer");
            return false;
        }
        if (files == 0) return AcceptedUnlessCertified();
        // Skipped only after being read in full, so the reader already stands at the next block.
        if (type != kSignatureBlock) continue;

        // The signed text is the manifest's digest followed by the digest of each listed file. The
        // files must be taken in the order of the trailer's keys, since another order gives
        // another text.
        String signedData(digest);
        for (uint32_t k = 0; k < files; ++k)
        {
            const PakEntry* entry = pak.FindEntry(ReadU32(keys + 4 * k));
            Buffer          content;
            uint32_t        contentSize = 0;
            if (!entry || !pak.OpenFile(String(entry->path), &content, contentSize, 0, 0))
            {
                Log::Warning(kLogChannelNone, "Failed to open plugin : a signed file is missing");
                return false;
            }
            signedData.Append(Hash::SHA1(content.GetSize(), content.GetData()));
        }

        // signature points into the constant manifest buffer, so the scrambling is undone on a
        // copy.
        Buffer unscrambled;
        unscrambled.Append(signatureLength, signature);
        // The first 5 bytes are stored plain, so of a 128-byte signature 123 are changed. In
        // variant packs the signature is used as it stands.
        if (!variant && signatureLength > 5)
        {
            // The key depends on the digest text, so it differs from one manifest to the next.
            const uint32_t key      = CRC32::ComputeString(digest.Chars(), 0) & kSignatureKeyMask;
            const uint8_t  keyBytes[4] = {uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16), uint8_t(key >> 24)};
            unscrambled.XorWithKey(4, keyBytes, 5, signatureLength - 5, 0);
        }
        if (certificate.IsEmpty() || signedData.IsEmpty() || unscrambled.GetSize() == 0)
            return AcceptedUnlessCertified();
        // The signature is examined only when the certificate validates, and its result is then
        // final. Otherwise the certificate mode decides.
        if (Signature::ValidateCertificate(certificate.Chars(), certificate.GetLength(), false, false))
        {
            if (Signature::ValidateSignature(unscrambled.GetData(), unscrambled.GetSize(), signedData.Chars(),
                                             signedData.GetLength()))
                return true;
            Log::Warning(kLogChannelNone, "Failed to open plugin : cannot validate signature.");
            return false;
        }
        if (!AcceptedUnlessCertified())
        {
            Log::Warning(kLogChannelNone, "Failed to open plugin : cannot validate certificate.");
            return false;
        }
        // The first signature block decides; later blocks are not examined.
        return true;
    }
    // Reached when the trailer has no blocks or none of them is a signature block.
    return AcceptedUnlessCertified();
}

void PakPluginExtractor::ExtractFiles(PakFile& pak, const String& folder, const String& pluginDirectory)
{
    // When false, the files are only logged as expected at their destination, but their entries
    // still leave the pack's directory.
    const bool write = PakFile::GetPluginExtraction() && !PakFile::GetPluginsPreinstalled();
    // The folder with its separator: "Plugins/A" must not take the files of "Plugins/AB".
    String prefix(folder);
    prefix.AppendChar('/');
    // The index moves on only past entries that stay. After a removal another entry takes the
    // slot, and advancing then would skip it.
    for (uint32_t i = 0; i < pak.GetEntryCount();)
    {
        const String path(pak.GetEntryAt(i).path);
        if (!path.StartsWith(prefix))
        {
            ++i;
            continue;
        }
        Buffer   content;
        uint32_t size = 0;
        if (pak.OpenFile(path, &content, size, 0, 0))
        {
            String destination(pluginDirectory);
            destination.Append(path);
            if (!FileUtils::IsSafeRelativePath(path))
                // A path from the pack must not lead out of the plug-in directory.
                Log::WarningF(kLogChannelNone, "Refused native plug-in file outside the plug-in folder: %s", path.Chars());
            else if (destination.EndsWith(".a") || IsForOtherPlatform(destination))
                ; // static libraries and other platforms' files are not for this device
            else if (write)
            {
                // The folder is created before the file is saved into it; an empty result means
                // there is none to create.
                String directory = String::ExtractDirectory(destination, true, true);
                bool   ok = directory.IsEmpty() || FileUtils::CreateDirectory(0, directory);
                ok        = ok && content.SaveToFile(destination.Chars());
                if (ok) Log::MessageF(kLogChannelNone, "Extracted native plug-in file: %s", destination.Chars());
                else    Log::WarningF(kLogChannelNone, "Failed to extract native plug-in file: %s", destination.Chars());
            }
            else
                Log::MessageF(kLogChannelNone, "Expecting native plug-in file: %s", destination.Chars());
        }
        // Read or not, written or not: the pack no longer lists it.
        pak.RemoveEntryAt(i);
    }
}

void PakPluginExtractor::Extract(PakFile& pak, String& pluginDirectory, const String& gameFolder,
                                 const String& gameName, bool variant)
{
    // The previous state is put back at the end. The loop therefore leaves a bad plug-in with
    // continue and not return, which would skip both that and the completion of pluginDirectory.
    const bool wasEnabled = pak.IsEnabled();
    pak.SetEnabled(true);

    // Must precede the loop, because ExtractFiles builds its destinations from pluginDirectory.
    // The first two conditions are those under which ExtractFiles writes.
    if (PakFile::GetPluginExtraction() && !PakFile::GetPluginsPreinstalled() && !variant && !gameName.IsEmpty())
        pluginDirectory.Append(GetGameSubfolder(pak, gameFolder, gameName));

    const uint32_t manifestCount = pak.GetPluginManifests().GetCount();
    for (uint32_t m = 0; m < manifestCount; ++m)
    {
        // The manifests are listed by path key, not by position, so entries removed for one
        // plug-in do not misdirect the lookup of the next.
        const PakEntry* entry = pak.FindEntry(pak.GetPluginManifests()[m]);
        if (!entry) continue; // taken with an earlier plug-in's folder
        const String path(entry->path);
        Buffer       manifest;
        uint32_t     size = 0;
        if (!pak.OpenFile(path, &manifest, size, 0, 0))
        {
            Log::WarningF(kLogChannelNone, "Failed to open native plug-in file: %s", path.Chars());
            continue;
        }
        const int32_t endTag = manifest.Find(uint32_t(std::strlen(kManifestEndTag)), kManifestEndTag, 0);
        // A tag at position 0 is refused as well, since no manifest text would precede it.
        if (endTag <= 0)
        {
            Log::Warning(kLogChannelNone, "Native plug-in is invalid: cannot find manifest end marker");
            continue;
        }
        if (!IsAccepted(pak, manifest, uint32_t(endTag), variant)) continue;
        // "Plugins/A/Manifest.xml" has its last slash at 9, which gives the folder "Plugins/A". A
        // manifest without a folder is skipped, as there would be no plug-in folder to extract.
        const uint32_t slash = path.FindLast("/");
        if (slash == String::kNotFound || slash == 0) continue;
        ExtractFiles(pak, String::Left(path, slash), pluginDirectory);
    }

    // Added only after the loop because paths in the pack already begin with this folder. With the
    // root "data/", a file goes to "data/Plugins/A/..." and the caller gets "data/Plugins/";
    // adding it earlier would double the folder.
    pluginDirectory.AppendCString(kPluginFolder);
    pluginDirectory.AppendChar('/');
    pak.SetEnabled(wasEnabled);
}
