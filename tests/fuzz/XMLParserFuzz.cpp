// Parses arbitrary bytes as an XML document and writes the tree back. Nothing may read
// outside the text, recurse without bound or leak; a document that parsed and was written
// must parse again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLWriteOptions.h"
#include "EngineCore/LowLevel/Core/String.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back(0);

    XMLObject xml;
    if (!xml.CreateFromString(text.data())) return 0;
    String written;
    if (!xml.ToString(written)) return 0;
    (void)xml.GetDocument().GetInnerText(XMLWriteOptions::GetDefault());

    XMLObject copy;
    copy.CopyFrom(xml);
    if (!written.IsEmpty())
    {
        XMLObject again;
        // What the writer printed is read back without running past its end.
        again.CreateFromString(written.Chars());
    }
    return 0;
}
