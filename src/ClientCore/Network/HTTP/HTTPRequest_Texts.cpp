// The texts of an HTTP/1.0 request, byte for byte, and the reading of a response's header.
// Header blocks end their lines with "\r\n", or "\n" alone for hosts that ask for it; the
// request line, the Host and User-Agent lines and the closing blank line always use "\r\n".
#include <cstring>
#include "ClientCore/Network/HTTP/HTTPRequest.h"

namespace
{
// Carries its own line end, so AppendRequest can put the header block straight after it.
const char* const kUserAgentLine = "User-Agent: Drav3D WebPlayer\r\n";
const char* const kSoapType = "text/xml; charset=utf-8";
// Must stay the same text as the boundary named in kMultipartLines, since a receiver splits the
// upload at the value that header line declares.
const char* const kBoundary = "DravoFile";
// Whole header lines, indexed by lineFeedOnly.
const char* const kFormLines[2] = {"Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n",
                                   "Content-Type: application/x-www-form-urlencoded\nConnection: close\n"};
const char* const kMultipartLines[2] = {"Content-Type: multipart/form-data; boundary=DravoFile\r\nConnection: close\r\n",
                                        "Content-Type: multipart/form-data; boundary=DravoFile\nConnection: close\n"};
const char* const kFilePartLines[2] = {"Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n",
                                       "Content-Type: application/octet-stream\nContent-Transfer-Encoding: binary\n"};
// Where the path of a URL is looked for: past the "//" of "http://" and "https://".
const uint32_t kPathSearchStart = 8;
// A field name matched this close to the start of the header is not a field.
const uint32_t kFieldSearchStart = 2;
// Stopping at ';' drops a cookie's attributes: "Set-Cookie: a=1; Path=/" gives "a=1".
const char* const kValueEnd = "\r\n;";
const char* const kValueTrim = " \";";
// The redirect statuses count as accepted too, so an accepted status does not by itself mean that
// the body is the wanted content.
const char* const kAcceptedStatuses[] = { "200 OK", "204 No Content", "206 Partial Content", "301 Moved Permanently", "302 Found",
                                          "307 Temporary Redirect" };

void AppendText(Buffer& out, const char* text) { out.Append(uint32_t(std::strlen(text)), text); }
void AppendText(Buffer& out, const String& text) { out.Append(text.GetLength(), text.GetData()); }

String PathOf(const String& url)
{
    const uint32_t slash = url.GetLength() > kPathSearchStart ? url.Find("/", kPathSearchStart) : String::kNotFound;
    return slash == String::kNotFound ? url : String::Mid(url, slash, String::kNotFound);
}

bool Contains(const Buffer& bytes, const char* pattern)
{
    return bytes.Find(uint32_t(std::strlen(pattern)), pattern, 0) >= 0;
}

void AppendLine(String& out, const char* name, const String& value, const char* eol)
{
    out.AppendCString(name);
    out.Append(value);
    out.AppendCString(eol);
}

// method brings its trailing space. headerText must end with a line end of its own, because the
// last "\r\n" here is the blank line that closes the header. The text is added behind whatever out
// already holds.
void AppendRequest(const char* method, const String& url, const String& host, const String& headerText, Buffer& out)
{
    AppendText(out, method);
    AppendText(out, PathOf(url));
    AppendText(out, " HTTP/1.0\r\nHost: ");
    AppendText(out, host);
    AppendText(out, "\r\n");
    AppendText(out, kUserAgentLine);
    AppendText(out, headerText);
    AppendText(out, "\r\n");
}
} // namespace

void HTTPRequest::BuildGetHeaders(const String& cookies, const String& referer, bool lineFeedOnly, String& headerOut)
{
    const char* eol = lineFeedOnly ? "\n" : "\r\n";
    headerOut.Empty();
    headerOut.AppendCString(kFormLines[lineFeedOnly]);
    if (!cookies.IsEmpty()) AppendLine(headerOut, "Cookie: ", cookies, eol);
    if (!referer.IsEmpty()) AppendLine(headerOut, "Referer: ", referer, eol);
}

// headerOut is replaced while bodyOut is appended to, so a caller that wants just this body passes
// an empty buffer. The Content-Length covers the part of formBody sent as body, not bytes bodyOut
// held before.
void HTTPRequest::BuildPostHeaders(const String& cookies, const String& referer, const Buffer& formBody, bool lineFeedOnly,
                                   String& headerOut, Buffer& bodyOut)
{
    const char* eol = lineFeedOnly ? "\n" : "\r\n";
    // A caller may put header lines of its own in front of the body, ended by an empty line:
    // they travel as header lines when every one of them is "name: value".
    uint32_t blockLength = 0, bodyStart = 0;
    bool     callerReferer = false;
    // For "A: 1\nB: 2\n\nx=1" the blank line is found at 9. The candidate is then the first 10
    // bytes, both lines with their line ends, and the body starts at 11, past the second '\n',
    // which leaves "x=1" and a Content-Length of 3.
    const int32_t blankLine = formBody.Find(2, "\n\n", 0);
    if (blankLine >= 0)
    {
        const uint32_t candidate = uint32_t(blankLine) + 1;
        const uint8_t* bytes = formBody.GetData();
        const char     refererName[] = "Referer:";
        const uint32_t refererLength = sizeof(refererName) - 1;
        // The bound keeps each 8-byte comparison inside the candidate lines, so a "Referer:" in
        // the body proper does not count.
        for (uint32_t i = 0; i + refererLength <= candidate && !callerReferer; ++i)
            callerReferer = std::memcmp(bytes + i, refererName, refererLength) == 0;
        bool allFields = true;
        for (uint32_t start = 0; start < candidate && allFields;)
        {
            const uint8_t* lineEnd = static_cast<const uint8_t*>(std::memchr(bytes + start, '\n', candidate - start));
            const uint32_t end = uint32_t(lineEnd - bytes); // the candidate ends with '\n'
            // An empty line or one without ':' turns the whole block back into body. "a=1\n\nb=2"
            // is therefore sent complete, and so is a body that starts with "\n\n".
            allFields = end > start && std::memchr(bytes + start, ':', end - start) != nullptr;
            start = end + 1;
        }
        if (allFields)
        {
            blockLength = candidate;
            bodyStart = candidate + 1;
        }
    }
    headerOut.Empty();
    // SOAP is recognised by its content, searched through all of formBody, and changes just the
    // Content-Type; the connection line stays the same.
    if (Contains(formBody, "<soap"))
    {
        AppendLine(headerOut, "Content-Type: ", String(kSoapType), eol);
        headerOut.AppendCString("Connection: close");
        headerOut.AppendCString(eol);
    }
    else
        headerOut.AppendCString(kFormLines[lineFeedOnly]);
    // A Referer among the caller's lines takes the place of the one passed in, so the header does
    // not carry two.
    if (!callerReferer && !referer.IsEmpty()) AppendLine(headerOut, "Referer: ", referer, eol);
    // The block is copied unchanged and ends with '\n', so Content-Length starts on a line of its
    // own.
    if (blockLength) headerOut.AppendBytes(blockLength, formBody.GetData());
    AppendLine(headerOut, "Content-Length: ", String::FromUnsigned(formBody.GetSize() - bodyStart, 10), eol);
    if (!cookies.IsEmpty()) AppendLine(headerOut, "Cookie: ", cookies, eol);
    if (formBody.GetSize() > bodyStart) bodyOut.Append(formBody.GetSize() - bodyStart, formBody.GetData() + bodyStart);
}

void HTTPRequest::BuildFilePostHeaders(const String& cookies, const String& referer, const Buffer& fileData, const String& fileName,
                                       bool lineFeedOnly, String& headerOut, Buffer& bodyOut)
{
    const char* eol = lineFeedOnly ? "\n" : "\r\n";
    // Remembered so that Content-Length counts what this call adds, even when bodyOut already held
    // bytes.
    const uint32_t start = bodyOut.GetSize();
    AppendText(bodyOut, "--");
    AppendText(bodyOut, kBoundary);
    AppendText(bodyOut, eol);
    AppendText(bodyOut, "Content-Disposition: form-data; name=\"DVFile\"; filename=\"");
    // The name goes between the quotes unescaped, so it must hold no quote or line break, which
    // would end the field early.
    AppendText(bodyOut, fileName);
    AppendText(bodyOut, "\"");
    AppendText(bodyOut, eol);
    AppendText(bodyOut, kFilePartLines[lineFeedOnly]);
    // This empty line ends the part's own header; the file's bytes start right after it.
    AppendText(bodyOut, eol);
    if (fileData.GetSize()) bodyOut.Append(fileData.GetSize(), fileData.GetData());
    // This line end belongs to the boundary that follows, not to the file, so a receiver gets the
    // file's bytes without an extra line end. The "--" after the boundary's name marks the last
    // part.
    AppendText(bodyOut, eol);
    AppendText(bodyOut, "--");
    AppendText(bodyOut, kBoundary);
    AppendText(bodyOut, "--");
    AppendText(bodyOut, eol);

    // The header block is built after the body because its Content-Length needs the finished size.
    headerOut.Empty();
    headerOut.AppendCString(kMultipartLines[lineFeedOnly]);
    if (!referer.IsEmpty()) AppendLine(headerOut, "Referer: ", referer, eol);
    AppendLine(headerOut, "Content-Length: ", String::FromUnsigned(bodyOut.GetSize() - start, 10), eol);
    if (!cookies.IsEmpty()) AppendLine(headerOut, "Cookie: ", cookies, eol);
}

bool HTTPRequest::BuildGetText(const String& url, const String& host, const String& headerText, Buffer* out)
{
    if (!out) return false;
    AppendRequest("GET ", url, host, headerText, *out);
    return true;
}

bool HTTPRequest::BuildPostText(const String& url, const String& host, const String& headerText, const Buffer& body, Buffer* out)
{
    if (!out) return false;
    AppendRequest("POST ", url, host, headerText, *out);
    // The body follows the blank line directly; its length must already stand in headerText, as
    // BuildPostHeaders and BuildFilePostHeaders put it there.
    if (body.GetSize()) out->Append(body.GetSize(), body.GetData());
    return true;
}

bool HTTPRequest::SplitResponse(const Buffer& received, String& headerOut, Buffer& bodyOut)
{
    // For "HTTP/1.0 200 OK\r\n\r\nhi" the match is at 15, so the header is 19 bytes and the body
    // "hi". The bare "\n\n" is tried when this form is absent.
    int32_t found = received.Find(4, "\r\n\r\n", 0);
    uint32_t headerLength = 0;
    if (found >= 0)
        headerLength = uint32_t(found) + 4;
    else
    {
        found = received.Find(2, "\n\n", 0);
        if (found < 0) return false;
        headerLength = uint32_t(found) + 2;
    }
    // A header of the same length is taken as already copied, which spares the copy when the call
    // is repeated as more bytes arrive. headerOut must therefore come in empty or hold this same
    // response's header.
    if (headerOut.GetLength() != headerLength)
    {
        headerOut.Empty();
        headerOut.AppendBytes(headerLength, received.GetData());
    }
    // The body is rebuilt from received on each successful call, so repeated calls do not double
    // it. bodyOut must be a different buffer from received, which would otherwise be emptied here.
    bodyOut.SetSize(0);
    if (received.GetSize() > headerLength) bodyOut.Append(received.GetSize() - headerLength, received.GetData() + headerLength);
    return true;
}

bool HTTPRequest::GetFieldValue(const String& header, const char* name, uint32_t searchStart, String& value, uint32_t* next)
{
    const uint32_t at = header.Find(name, searchStart);
    if (at == String::kNotFound) return false;
    const uint32_t after = at + uint32_t(std::strlen(name));
    // Set before the remaining checks, so next is valid even when the call then fails for a
    // missing ':' or value end; value stays untouched in those cases.
    if (next) *next = after;
    const uint32_t colon = header.Find(":", after);
    if (colon == String::kNotFound) return false;
    const uint32_t end = header.FindFirstOf(kValueEnd, colon + 1);
    // A value that runs to the end of the text may be cut short, so it is reported as missing.
    if (end == String::kNotFound) return false;
    value = String::Mid(header, colon + 1, end - colon - 1);
    value.TrimLeft(kValueTrim);
    value.TrimRight(kValueTrim);
    return true;
}

// The result says whether the question could be answered, and *out holds the answer: a "404 Not
// Found" header returns true with *out false. The statuses are looked for in the whole header, not
// just its first line.
bool HTTPRequest::GetHeaderField(const String& header, uint32_t kind, bool* out)
{
    if (header.IsEmpty() || !out || kind != kFieldStatus) return false;
    bool accepted = false;
    for (const char* status : kAcceptedStatuses) accepted = accepted || header.Find(status) != String::kNotFound;
    *out = accepted;
    return true;
}

bool HTTPRequest::GetHeaderField(const String& header, uint32_t kind, String* out)
{
    if (header.IsEmpty() || !out || kind != kFieldCookies) return false;
    const char* const name = "Set-Cookie";
    for (uint32_t from = kFieldSearchStart;;)
    {
        const uint32_t at = header.Find(name, from);
        if (at == String::kNotFound) break;
        // Moving past the name before the checks lets the skip below go on to the next field
        // instead of finding this one again.
        from = at + uint32_t(std::strlen(name));
        // A field without ':' ends the search; one whose value never ends is skipped.
        if (header.Find(":", from) == String::kNotFound) break;
        String value;
        // Searching from at finds this same occurrence again. Two fields with "a=1; Path=/" and
        // "b=2" append "a=1; b=2; ".
        if (!GetFieldValue(header, name, at, value)) continue;
        out->Append(value);
        out->AppendCString("; ");
    }
    // Text that out already held counts here as well, since the pairs are appended to it.
    return !out->IsEmpty();
}

bool HTTPRequest::GetHeaderField(const String& header, uint32_t kind, int64_t* out)
{
    if (header.IsEmpty() || !out || kind != kFieldLength) return false;
    String value;
    if (!GetFieldValue(header, "Content-Length", kFieldSearchStart, value)) return false;
    const char* text = value.Chars();
    if (text[0] == '-' && text[1] >= '0' && text[1] <= '9')
    {
        *out = -1;
        return true;
    }
    uint64_t number = 0;
    // Reading stops at the first character that is not a digit, so "12 bytes" gives 12 and a value
    // without leading digits gives 0.
    for (; *text >= '0' && *text <= '9'; ++text)
    {
        // Checked before the step, so the running value itself never wraps.
        const uint64_t digit = uint64_t(*text - '0');
        // With 922337203685477580 read so far, a further 7 passes and gives exactly INT64_MAX,
        // while an 8 lowers the limit to 922337203685477579 and yields -1.
        if (number > (uint64_t(INT64_MAX) - digit) / 10)
        {
            *out = -1;
            return true;
        }
        number = number * 10 + digit;
    }
    *out = int64_t(number);
    return true;
}
