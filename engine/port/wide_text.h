// Windows only: the conversions between the UTF-8 texts the program works in and the UTF-16 texts
// of the system's wide-character calls (file names, the command line, the executable's path).
#pragma once

#include <string>
#include <string_view>

namespace lodex::os {

// `text` as UTF-16; a malformed UTF-8 sequence becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
// `text` as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view text);

}  // namespace lodex::os
