/*
 * Lower-cases UTF-8 text through ICU in three passes: UTF-8 to UTF-16 with U+FFFD for bad bytes,
 * u_strToLower with the empty (root) locale, then back to UTF-8. Any failing pass returns the
 * input unchanged.
 */
#include "core/text/lower_case.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace corvane::text {

std::string lower_case(std::string_view text) {
  if (text.empty()) return std::string();
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  // UTF-8 never needs more UTF-16 units than bytes, so the text's byte count is enough room.
  std::u16string wide(text.size(), u'\0');
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &units, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  wide.resize(static_cast<std::size_t>(units));
  // Full lower-casing can lengthen a text (U+0130 becomes two characters).
  std::u16string lowered(wide.size() * 2 + 16, u'\0');
  status = U_ZERO_ERROR;
  int32_t lowered_units = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()),
                                       wide.data(), static_cast<int32_t>(wide.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lowered.assign(static_cast<std::size_t>(lowered_units), u'\0');
    status = U_ZERO_ERROR;
    lowered_units = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(),
                                 static_cast<int32_t>(wide.size()), "", &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  lowered.resize(static_cast<std::size_t>(lowered_units));
  // Each UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair, two units, needs four,
  // so three bytes per unit is enough.
  std::string out(lowered.size() * 3, '\0');
  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &bytes, lowered.data(),
                     static_cast<int32_t>(lowered.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(bytes));
  return out;
}

}  // namespace corvane::text
