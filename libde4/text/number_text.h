// The text of a floating-point number as std::to_chars writes it, and its
// reading as std::from_chars reads it. Where the C++ library has no
// floating-point to_chars and from_chars (emscripten's libc++), the same
// text comes from the portable versions below, which build it from the C
// library's printf and strtod; the tests hold both to the same output.
#pragma once

#include <string_view>

namespace libde4 {

// The shortest text that reads back as the same number (to_chars without a
// format). Answers the end of the text; `last - first` of 64 is enough.
char* ShortestNumberText(char* first, char* last, double value);
char* ShortestNumberText(char* first, char* last, float value);
// Fixed notation with `places` places (to_chars, fixed, places), rounded
// to nearest, ties to even.
char* FixedNumberText(char* first, char* last, double value, int places);
char* FixedNumberText(char* first, char* last, float value, int places);
// The whole of `text` as one number (from_chars, general); false, and
// `value` untouched, when it is not one or is out of range.
bool ReadNumberText(std::string_view text, double& value);

namespace portable {
char* ShortestNumberText(char* first, char* last, double value);
char* ShortestNumberText(char* first, char* last, float value);
char* FixedNumberText(char* first, char* last, double value, int places);
bool ReadNumberText(std::string_view text, double& value);
}  // namespace portable

}  // namespace libde4
