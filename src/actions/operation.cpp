/*
 * Converts DbClientOperation to and from its payload JSON. Decoding parses the text, finds the
 * alternative by name among kVariants, then runs the decoder at the same index, which opens a
 * FieldReader over that alternative's field names and reads the fields by position through Fields.
 * Encoding visits the variant with Encoder, which writes the alternative's name and fields through
 * PayloadWriter. kVariants, kDecoders, Encoder and the Variant's alternatives must agree in order
 * and field names.
 */
#include "actions/operation.h"

#include <array>
#include <limits>

#include "platform/dispatch/payload_json.h"

namespace dbc::actions {
namespace {

using platform::dispatch::FieldReader;
using platform::dispatch::JsonValue;
using platform::dispatch::PayloadWriter;
using Op = DbClientOperation;

// The payload names of the alternatives, in their order.
constexpr std::array<std::string_view, 7> kVariants = {
    "FocusCatalog", "ShowResult", "RunHistory", "RunQuery", "Connect", "BrowseTable", "ExportCsv"};
// Only the counts are checked; swapping two names would decode a payload into the wrong
// alternative.
static_assert(kVariants.size() == std::variant_size_v<Op::Variant>);
// Generation fields accept the full u64 range.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Reads the fields named `names` of variant `index`; `build` turns the reader into the variant.
template <std::size_t N, class Build>
Result<DbClientOperation> read_fields(const JsonValue& fields, std::size_t index,
                                      const std::array<std::string_view, N>& names, Build build) {
  // The description handed to the reader, such as "struct variant DbClientOperation::RunQuery" for
  // index 3.
  std::string expecting = "struct variant DbClientOperation::" + std::string(kVariants[index]);
  Result<FieldReader> reader = FieldReader::open(fields, std::move(expecting), names);
  if (!reader.ok())
    return std::move(reader).take_error();
  // The builder reads each field by its position in `names`, so field i of the alternative is
  // names[i].
  return build(*reader);
}

// Collects field results in order, stopping at the first error.
class Fields {
 public:
  explicit Fields(const FieldReader& reader) : reader_(reader) {}
  // Each accessor yields a fallback on failure so the alternative can still be constructed; the
  // failure surfaces in finish.
  std::string text(std::size_t i) { return take(reader_.text(i), std::string()); }
  std::optional<std::string> optional_text(std::size_t i) {
    return take(reader_.optional_text(i), std::optional<std::string>());
  }
  std::uint64_t generation(std::size_t i) {
    return take(reader_.unsigned_integer(i, kU64Max, "u64"), std::uint64_t{0});
  }
  // Any recorded error discards the value built from fallbacks.
  Result<DbClientOperation> finish(DbClientOperation::Variant value) {
    if (!error_.empty())
      return Error{error_};
    return DbClientOperation{std::move(value)};
  }

 private:
  template <class T>
  T take(Result<T> result, T fallback) {
    if (result.ok())
      return std::move(result).value();
    // Only the first failure is kept. Braced initialisers evaluate left to right, so this is the
    // earliest bad field in declared order.
    if (error_.empty())
      error_ = result.error();
    return fallback;
  }
  const FieldReader& reader_;
  std::string error_;
};

// Per alternative, in its order: reads its fields from the payload.
using Decoder = Result<DbClientOperation> (*)(const JsonValue& fields, std::size_t index);
// Captureless lambdas, so each converts to the Decoder pointer; entry i must decode alternative i
// of kVariants.
constexpr std::array<Decoder, 7> kDecoders = {
    [](const JsonValue& fields, std::size_t index) {
      return read_fields(fields, index, std::array<std::string_view, 2>{"connection_id", "schema"},
                         [](const FieldReader& r) {
                           Fields f(r);
                           // f.text(0) runs before f.optional_text(1), so a bad connection_id is
                           // the error reported even when schema is also bad.
                           Op::FocusCatalog v{f.text(0), f.optional_text(1)};
                           return f.finish(std::move(v));
                         });
    },
    [](const JsonValue& fields, std::size_t index) {
      return read_fields(fields, index, std::array<std::string_view, 2>{"connection_id", "result_generation"},
                         [](const FieldReader& r) {
                           Fields f(r);
                           Op::ShowResult v{f.text(0), f.generation(1)};
                           return f.finish(std::move(v));
                         });
    },
    [](const JsonValue& fields, std::size_t index) {
      return read_fields(fields, index, std::array<std::string_view, 2>{"connection_id", "generation"},
                         [](const FieldReader& r) {
                           Fields f(r);
                           Op::RunHistory v{f.text(0), f.generation(1)};
                           return f.finish(std::move(v));
                         });
    },
    [](const JsonValue& fields, std::size_t index) {
      return read_fields(fields, index, std::array<std::string_view, 2>{"connection_id", "sql"},
                         [](const FieldReader& r) {
                           Fields f(r);
                           Op::RunQuery v{f.text(0), f.text(1)};
                           return f.finish(std::move(v));
                         });
    },
    [](const JsonValue& fields, std::size_t index) {
      return read_fields(fields, index, std::array<std::string_view, 1>{"connection_id"},
                         [](const FieldReader& r) {
                           Fields f(r);
                           Op::Connect v{f.text(0)};
                           return f.finish(std::move(v));
                         });
    },
    [](const JsonValue& fields, std::size_t index) {
      return read_fields(fields, index, std::array<std::string_view, 3>{"connection_id", "schema", "table"},
                         [](const FieldReader& r) {
                           Fields f(r);
                           Op::BrowseTable v{f.text(0), f.text(1), f.text(2)};
                           return f.finish(std::move(v));
                         });
    },
    [](const JsonValue& fields, std::size_t index) {
      return read_fields(fields, index, std::array<std::string_view, 2>{"connection_id", "result_generation"},
                         [](const FieldReader& r) {
                           Fields f(r);
                           Op::ExportCsv v{f.text(0), f.generation(1)};
                           return f.finish(std::move(v));
                         });
    },
};
static_assert(kDecoders.size() == std::variant_size_v<Op::Variant>);

// One overload per alternative; std::visit refuses to compile if one is missing. The names written
// here must be the ones the decoders read.
struct Encoder {
  std::string operator()(const Op::FocusCatalog& v) const {
    return PayloadWriter("FocusCatalog")
        .text("connection_id", v.connection_id)
        .optional_text("schema", v.schema)
        .finish();
  }
  std::string operator()(const Op::ShowResult& v) const {
    return PayloadWriter("ShowResult")
        .text("connection_id", v.connection_id)
        .unsigned_integer("result_generation", v.result_generation)
        .finish();
  }
  std::string operator()(const Op::RunHistory& v) const {
    return PayloadWriter("RunHistory")
        .text("connection_id", v.connection_id)
        .unsigned_integer("generation", v.generation)
        .finish();
  }
  std::string operator()(const Op::RunQuery& v) const {
    return PayloadWriter("RunQuery").text("connection_id", v.connection_id).text("sql", v.sql).finish();
  }
  std::string operator()(const Op::Connect& v) const {
    return PayloadWriter("Connect").text("connection_id", v.connection_id).finish();
  }
  std::string operator()(const Op::BrowseTable& v) const {
    return PayloadWriter("BrowseTable")
        .text("connection_id", v.connection_id)
        .text("schema", v.schema)
        .text("table", v.table)
        .finish();
  }
  std::string operator()(const Op::ExportCsv& v) const {
    return PayloadWriter("ExportCsv")
        .text("connection_id", v.connection_id)
        .unsigned_integer("result_generation", v.result_generation)
        .finish();
  }
};

}  // namespace

// The held alternative's index doubles as the index into kVariants, which relies on both lists
// sharing one order.
std::string_view DbClientOperation::variant_name() const {
  return kVariants[value.index()];
}

const std::string& DbClientOperation::connection_id() const {
  // Every alternative has a connection_id member, so the one generic lambda fits them all.
  return std::visit([](const auto& v) -> const std::string& { return v.connection_id; }, value);
}

Result<DbClientOperation> decode_operation(std::string_view payload) {
  Result<JsonValue> root = platform::dispatch::parse_json(payload);
  if (!root.ok())
    return std::move(root).take_error();
  Result<platform::dispatch::VariantPayload> variant =
      platform::dispatch::read_variant(*root, "DbClientOperation", kVariants);
  if (!variant.ok())
    return std::move(variant).take_error();
  // The index read_variant found among kVariants selects the decoder at the same position, which
  // gets only that member's value.
  return kDecoders[variant->index](*variant->fields, variant->index);
}

platform::dispatch::EncodedAction encode_operation(const DbClientOperation& operation) {
  // The kind is the same for every operation; the alternative is told apart inside the payload
  // text.
  return {std::string(kOperationKind), std::visit(Encoder{}, operation.value)};
}

}  // namespace dbc::actions
