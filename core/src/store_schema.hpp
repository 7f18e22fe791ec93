#pragma once

#include "error.hpp"
#include "sqlite_db.hpp"

namespace store {

// Readies a freshly opened connection: refuses a file of an unknown schema version without
// touching it, moves a file database to WAL, and brings the schema up to the current version.
// The steps run without an enclosing transaction.
[[nodiscard]] Status prepare_schema(sqlite::Db& db);

}  // namespace store
