#include "actions/provider.h"

namespace dbc::actions {

std::string heads_text(const platform::doc::Document& document) {
  std::string out;
  for (const platform::doc::ChangeHash& head : document.heads()) {
    if (!out.empty())
      out += ',';
    out += platform::doc::to_hex(head);
  }
  return out;
}

}  // namespace dbc::actions
