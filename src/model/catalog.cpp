#include "model/catalog.h"

#include <initializer_list>
#include <string>

namespace dbc::model {

TypeClass classify(std::string_view declared_type) {
  std::string upper(declared_type);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  auto contains_any = [&](std::initializer_list<std::string_view> needles) {
    for (std::string_view needle : needles) {
      if (upper.find(needle) != std::string::npos)
        return true;
    }
    return false;
  };
  if (contains_any({"INT"}))
    return TypeClass::Integer;
  if (contains_any({"BOOL"}))
    return TypeClass::Boolean;
  if (contains_any({"CHAR", "CLOB", "TEXT"}))
    return TypeClass::Text;
  if (contains_any({"BLOB"}))
    return TypeClass::Binary;
  if (upper.empty())
    return TypeClass::Binary;
  if (contains_any({"REAL", "FLOA", "DOUB"}))
    return TypeClass::Real;
  if (contains_any({"DATE", "TIME"}))
    return TypeClass::DateTime;
  if (contains_any({"NUMERIC", "DECIMAL", "MONEY"}))
    return TypeClass::Numeric;
  return TypeClass::Other;
}

}  // namespace dbc::model
