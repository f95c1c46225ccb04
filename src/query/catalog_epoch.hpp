// A process-wide count of catalog changes. Whatever may have changed the
// schema of some database (the user's SQL, a schema command, a refresh of
// the catalog asked for by the user interface) calls note_catalog_change();
// facts about tables kept between commands remember the count they were
// read under and are read again once it has moved on.
//
// Safe from any thread.
#pragma once

#include <cstdint>

namespace quorsql::query {

uint64_t catalog_epoch();
void note_catalog_change();

}  // namespace quorsql::query
