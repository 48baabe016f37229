#pragma once

#include <string_view>

namespace dbc::engines::sqlite {

// The built-in sample: a small music store with artists, albums, genres, tracks, customers,
// invoices and one view. Each script is a batch of statements run on an empty in-memory
// database, schema first. All names in the data are invented.
extern const std::string_view kSampleSchemaScript;
extern const std::string_view kSampleDataScript;

}  // namespace dbc::engines::sqlite
