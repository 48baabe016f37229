#include "actions/provider.h"

namespace dbc::actions {

// Heads are taken in the document's order; a document without heads gives empty text.
std::string heads_text(const platform::crdt::Document& document) {
  std::string out;
  for (const platform::crdt::ChangeHash& head : document.heads()) {
    if (!out.empty())
      out += ',';
    out += platform::crdt::to_hex(head);
  }
  return out;
}

}  // namespace dbc::actions
