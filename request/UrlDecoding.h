// The two decoding stages of a request line's URL. Pure: text in, text out.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

// The first stage: the URL text with %XX and %uXXXX escapes replaced by their
// characters, whole; a character 0 stays in.
CString DecodeUrl(LPCWSTR text);
// The second stage: every character's low byte, up to the first 0 byte, read
// as UTF-8. Malformed sequences come out as U+FFFD; only a failed conversion
// gives empty text.
CString DecodeUtf8(const CString& text);
// Both stages over a request line's URL: DecodeUtf8(DecodeUrl(url)). A URL of
// ASCII characters without escapes, as most are, is its own decoding, and
// comes back as it went in instead of through the stages' texts.
CString DecodeRequestUrl(CString url);
