/*
 * Narrows a view from its ends without copying; the two-sided functions strip the front and leave
 * the end to their right-hand counterparts.
 */
#include "platform/text/trim.h"

namespace kalvora::text {

namespace {

// The cast keeps bytes from 0x80 up, as in UTF-8 letters, from counting as controls where char is
// signed.
bool IsControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::string_view TrimRightBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return TrimRightBlanks(text);
}

std::string_view TrimRightControls(std::string_view text) {
  while (!text.empty() && IsControl(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view TrimControls(std::string_view text) {
  while (!text.empty() && IsControl(text.front())) text.remove_prefix(1);
  return TrimRightControls(text);
}

bool IsBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace kalvora::text
