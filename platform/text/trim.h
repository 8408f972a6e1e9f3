// Trimming, in the two meanings the programs need:
//  - blanks: the spaces that pad a host CHAR column or a fixed-position field (' ' only);
//  - controls: every byte up to and including ' ' (tabs, line ends and other controls too),
//    for text typed into settings, parameters and forms.
// Each answers a view into its argument.
#pragma once

#include <string_view>

namespace kalvora::text {

std::string_view TrimBlanks(std::string_view text);         // ' ' at both ends
std::string_view TrimRightBlanks(std::string_view text);    // ' ' at the end
std::string_view TrimControls(std::string_view text);       // bytes <= ' ' at both ends
std::string_view TrimRightControls(std::string_view text);  // bytes <= ' ' at the end

// Whether the text is empty or holds only ' '.
bool IsBlank(std::string_view text);

}  // namespace kalvora::text
