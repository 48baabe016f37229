#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace dbc::model {

// One result cell, whatever engine produced it. Binary data keeps only its length.
struct CellValue {
  struct Null {
    bool operator==(const Null&) const = default;
  };
  struct Bytes {
    std::uint64_t length = 0;
    bool operator==(const Bytes&) const = default;
  };
  using Value = std::variant<Null, std::int64_t, double, std::string, Bytes>;

  Value value;

  static CellValue null() { return {Null{}}; }
  static CellValue integer(std::int64_t v) { return {v}; }
  static CellValue real(double v) { return {v}; }
  static CellValue text(std::string v) { return {std::move(v)}; }
  static CellValue bytes(std::uint64_t length) { return {Bytes{length}}; }

  bool is_null() const { return std::holds_alternative<Null>(value); }

  // The text shown in grids, CSV cells and search entries.
  std::string display() const;
  // The size counted against the result byte limit: 0 for Null and Bytes, 8 for numbers, the
  // byte length for text.
  std::uint64_t estimated_size() const;

  bool operator==(const CellValue&) const = default;
};

using Row = std::vector<CellValue>;

// Longest text a server engine keeps in one Text cell.
inline constexpr std::size_t kTextCellCap = 16'384;

// A Text cell for text read from a server: longer texts are cut at the last character boundary
// at or before kTextCellCap bytes and marked with "… [truncated]".
CellValue text_cell(std::string text);

}  // namespace dbc::model
