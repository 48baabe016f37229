/*
 * Turns result cells into the text that grids show, into sizes counted against result limits, and
 * caps long server text. display and estimated_size each pick one lambda by the type the variant
 * holds. display_float shows whole doubles with one decimal place and other doubles with up to six
 * decimals, dropping trailing zeros.
 */
#include "model/cell_value.h"

#include <cmath>

#include "model/overloaded.h"
#include "model/text.h"

namespace dbc::model {
namespace {

std::string display_float(double v) {
  // Whole numbers below 1e15 keep one decimal so they read as reals: 2.0 gives "2.0". NaN fails
  // the equality and infinity fails the bound, so both reach format_shortest.
  if (v == std::trunc(v) && std::fabs(v) < 1e15)
    return format_fixed(v, 1);
  // From 2^53 up every double is a whole number, and its exact digits carry the binary value's
  // noise (99999999999999991611392 for 1e23): the shortest digits that read back say it plainly.
  if (!(std::fabs(v) < 9'007'199'254'740'992.0))
    return format_shortest(v);
  std::string text = format_fixed(v, 6);
  // Six decimals, then trailing zeros and a bare point are removed: 0.25 gives "0.250000" and then
  // "0.25", and 1e15 gives "1000000000000000".
  while (!text.empty() && text.back() == '0')
    text.pop_back();
  while (!text.empty() && text.back() == '.')
    text.pop_back();
  return text;
}

}  // namespace

std::string CellValue::display() const {
  return std::visit(Overloaded{
                        [](Null) { return std::string("NULL"); },
                        [](std::int64_t v) { return std::to_string(v); },
                        [](double v) { return display_float(v); },
                        [](const std::string& v) { return v; },
                        [](Bytes b) { return "«" + std::to_string(b.length) + " bytes»"; },
                    },
                    value);
}

CellValue text_cell(std::string text) {
  if (text.size() <= kTextCellCap)
    return CellValue::text(std::move(text));
  std::size_t cut = kTextCellCap;
  // Steps back over continuation bytes so no character is split: a three-byte character starting
  // at byte 16383 leaves 16383 bytes.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  text.resize(cut);
  text += "… [truncated]";
  return CellValue::text(std::move(text));
}

std::uint64_t CellValue::estimated_size() const {
  return std::visit(Overloaded{
                        [](Null) -> std::uint64_t { return 0; },
                        [](std::int64_t) -> std::uint64_t { return 8; },
                        [](double) -> std::uint64_t { return 8; },
                        [](const std::string& v) -> std::uint64_t { return v.size(); },
                        [](Bytes) -> std::uint64_t { return 0; },
                    },
                    value);
}

}  // namespace dbc::model
