#pragma once

#include <optional>
#include <vector>

#include "platform/crdt/document.h"
#include "platform/toolkit/text_document.h"

namespace dbc::platform::toolkit {

// Keeps an editor's TextDocument and a text object of the shared document in step by exchanging
// splices: every local edit becomes one splice of the shared text (in code points) and one
// commit; changes made to the shared text elsewhere arrive as the document's patches and are
// applied as external edits. Neither side is ever read whole after binding.
class SharedTextBinding {
 public:
  // Binds `text` to `object` of `document`, replacing its content and history; returns false
  // when it was bound to them already (and nothing changed).
  bool bind(crdt::Document& document, crdt::ObjId object, TextDocument& text);
  bool bound_to(const crdt::Document& document) const { return document_ == &document; }
  // Applies the shared text's changes since the last call; returns the splices, oldest first. A
  // document that stopped watching the object (it was replaced in place) is read afresh.
  std::vector<TextSplice> pull();

 private:
  void push(int pos, int remove, QStringView insert);
  void rebind();

  crdt::Document* document_ = nullptr;
  std::optional<crdt::ObjId> object_;
  TextDocument* text_ = nullptr;
  std::uint64_t seen_revision_ = 0;
};

}  // namespace dbc::platform::toolkit
