// The document snapshot decoder: a snapshot that decodes encodes again to a snapshot that
// decodes to a document that reads the same, with the same heads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "doc_dump.h"
#include "fuzz_check.h"
#include "platform/crdt/document.h"

namespace crdt = dbc::platform::crdt;
using dbc::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  dbc::Result<crdt::Document> decoded = crdt::Document::decode_snapshot(bytes);
  if (!decoded)
    return 0;
  const std::optional<std::string> text = dbc::fuzz::dump(*decoded);
  check(text.has_value(), "a decoded snapshot cannot be read");
  const std::string encoded = decoded->encode_snapshot();
  dbc::Result<crdt::Document> again = crdt::Document::decode_snapshot(encoded);
  check(again.ok(), "a re-encoded snapshot does not decode");
  check(dbc::fuzz::dump(*again) == text, "a re-encoded snapshot reads differently");
  check(again->heads() == decoded->heads(), "a re-encoded snapshot has other heads");
  // The decoded document takes local edits like any other.
  (void)decoded->put(crdt::Document::root(), "after", std::int64_t{1});
  check(decoded->commit().has_value(), "a decoded snapshot cannot commit");
  return 0;
}
