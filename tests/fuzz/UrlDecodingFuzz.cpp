// Both stages of URL decoding, on arbitrary text and on escapes made from
// arbitrary bytes.
//
// Input: the first byte chooses the use of the rest:
//   even  the rest is a URL, raw: both stages through a request line;
//   odd   the rest is a byte string, written into a URL byte by byte, each
//         byte plain or as an escape (%XX in either case of hex digits, or
//         %u00XX), as the bits of the byte string's own bytes decide.
#include "FuzzSupport.h"

#include "request/CRequest.h"
#include "request/CRequestParser.h"
#include "request/UrlDecoding.h"

#include <string>

namespace {

// The decoded URL of the request line GET <url> HTTP/1.1, whose characters
// are bytes. Framing ends the line at a line feed and drops carriage returns,
// so the URL is taken up to its first line feed, without them.
CString UrlOfRequestLine(const CString& url) {
  std::string line = "GET ";
  for (int i = 0; i < url.GetLength() && url[i] != u'\n'; ++i)
    if (url[i] != u'\r') line += static_cast<char>(url[i] & 0xFF);
  line += " HTTP/1.1\r\n";
  CRequestParser parser;
  if (!parser.Begin()) fuzz::Fail("a request record");
  const ParseResult result = parser.Feed(reinterpret_cast<const BYTE*>(line.data()), static_cast<LONG>(line.size()));
  fuzz::Check(result == ParseResult::NeedMore && parser.Phase() == ParsePhase::Headers,
              "the request line moves on to the headers");
  return parser.Request()->m_url;
}

// Well-formed UTF-16: no character 0, every surrogate in a pair.
void CheckDecodedText(const CString& text) {
  for (int i = 0; i < text.GetLength(); ++i) {
    WCHAR c = text[i];
    if (c == 0) fuzz::Fail("no character 0 in m_url", fuzz::Show(text));
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.GetLength() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
        fuzz::Fail("a high surrogate is followed by a low one", fuzz::Show(text));
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      fuzz::Fail("no lone low surrogate", fuzz::Show(text));
    }
  }
}

// Strict UTF-8, written without the platform's converter: one to four bytes,
// no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool IsUtf8(const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    int more = 0;
    uint32_t code = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
      code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      code = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      code = b & 0x07;
    } else {
      return false;
    }
    if (i + more >= bytes.size()) return false;
    for (int k = 1; k <= more; ++k) {
      unsigned char c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3F);
    }
    if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF))) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

void RawUrl(const uint8_t* data, size_t size) {
  CString text = fuzz::Bytes(data, size);
  // DecodeUrl reads up to the first character 0, as the connection's text does.
  CString stage1 = DecodeUrl(text);
  int n = text.Find(static_cast<WCHAR>(0));
  int length = n >= 0 ? n : text.GetLength();
  fuzz::Check(stage1.GetLength() <= length, "an escape never makes the text longer");

  // What the request line carries as its URL: up to the first blank, query cut.
  CString url = text;
  int blank = url.Find(u' ');
  if (blank >= 0) url = url.Left(blank);
  CString decoded = UrlOfRequestLine(url);
  CheckDecodedText(decoded);
  if (DecodeRequestUrl(text) != DecodeUtf8(DecodeUrl(text)))
    fuzz::Fail("the request line's decoding is both stages'", fuzz::Show(text));

  // Plain text is its own decoding: no escape, no query, no blank or control
  // character, valid UTF-8. (An empty URL is no test: the version behind it
  // then stands where the URL would.)
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bool plain = !bytes.empty() && IsUtf8(bytes);
  for (unsigned char b : bytes) plain = plain && b > 32 && b != '%' && b != '?';
  if (plain && fuzz::Narrow(decoded) != bytes) fuzz::Fail("plain UTF-8 decodes to itself", fuzz::Show(decoded));
}

void EscapedBytes(const uint8_t* data, size_t size) {
  // The byte string to carry: every byte but 0, which ends a URL.
  std::string wanted;
  for (size_t i = 0; i < size; ++i)
    if (data[i] != 0) wanted += static_cast<char>(data[i]);

  static const char kUpper[] = "0123456789ABCDEF";
  static const char kLower[] = "0123456789abcdef";
  CString url;
  for (size_t i = 0; i < wanted.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(wanted[i]);
    // The bits of a later byte pick this one's form, so the forms are mixed.
    unsigned form = static_cast<unsigned char>(wanted[(i * 7 + 3) % wanted.size()]) % 5;
    bool mustEscape = b == '%' || b == '?' || b == ' ' || b == '\r' || b == '\n' || b == 9 || b == 11 || b == 12 ||
                      b == 160;
    if (form == 0 && !mustEscape) {
      url += static_cast<WCHAR>(b);
    } else if (form <= 2) {
      const char* hex = form == 1 ? kUpper : kLower;
      url += u'%';
      url += static_cast<WCHAR>(hex[b >> 4]);
      url += static_cast<WCHAR>(hex[b & 15]);
    } else {
      const char* hex = form == 3 ? kUpper : kLower;
      url += TEXT("%u00");
      url += static_cast<WCHAR>(hex[b >> 4]);
      url += static_cast<WCHAR>(hex[b & 15]);
    }
  }

  CString stage1 = DecodeUrl(url);
  if (stage1 != fuzz::Bytes(reinterpret_cast<const uint8_t*>(wanted.data()), wanted.size()))
    fuzz::Fail("escapes decode to the bytes they stand for", fuzz::Show(url) + " -> " + fuzz::Show(stage1));

  if (wanted.empty()) return;  // no URL at all: the version would stand in its place
  CString decoded = UrlOfRequestLine(url);
  CheckDecodedText(decoded);
  if (DecodeRequestUrl(url) != DecodeUtf8(DecodeUrl(url)))
    fuzz::Fail("the request line's decoding is both stages'", fuzz::Show(url));
  if (IsUtf8(wanted) && fuzz::Narrow(decoded) != wanted)
    fuzz::Fail("escaped UTF-8 decodes to its text", fuzz::Show(decoded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    EscapedBytes(data + 1, size - 1);
  else
    RawUrl(data + 1, size - 1);
  return 0;
}
