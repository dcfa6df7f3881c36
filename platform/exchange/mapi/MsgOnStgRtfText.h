// Plain text of an RTF body and an RTF body for plain text, for RTFSync.
// Portable C++ over strings; the reader is bounded (nesting, escapes) and
// takes any bytes. Thread-safe (no state).
#pragma once

#include <string>
#include <string_view>

namespace rtftext {

// The text of an RTF document: paragraphs and line breaks as CR LF, tabs,
// hex escapes as their bytes, Unicode escapes as their fallback character;
// destinations (font and colour tables, pictures, "\*" groups, ...) and
// control words left out.
std::string ToText(std::string_view rtf);

// A minimal RTF document holding the text (8-bit, ANSI code page).
std::string FromText(std::string_view text);

}  // namespace rtftext
