#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// Splits a raw Windows-style command line (the text after the program name, or the whole line)
// into arguments: blanks (space, tab) separate arguments outside double quotes; a run of
// backslashes is halved when a quote follows it, and an odd run makes that quote literal; inside
// quotes two adjacent quotes stand for one literal quote. Windows hands a program its command line
// as one text that each program splits for itself, so the Windows entry point splits it here by
// the rules Windows programs follow. The Linux entry point does not use it: there the operating
// system hands the program its argument vector already split.
std::vector<std::string> splitCommandLine(std::string_view line);

}  // namespace vandrel
