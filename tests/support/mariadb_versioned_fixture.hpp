// Two MariaDB system-versioned tables with history: `h` with its period
// columns hidden (row_start, row_end), `p` naming its own (s, e). Row 1 has
// an old and a current version, row 2 only an old one (it was deleted).
#pragma once

#include <vector>

namespace quorsql::test {

inline const std::vector<const char*> kMariadbVersionedFixture = {
    "CREATE TABLE h (id INT PRIMARY KEY, x INT) WITH SYSTEM VERSIONING",
    "CREATE TABLE p (id INT PRIMARY KEY, x INT, s TIMESTAMP(6) GENERATED ALWAYS AS ROW START, e "
    "TIMESTAMP(6) GENERATED ALWAYS AS ROW END, PERIOD FOR SYSTEM_TIME(s, e)) WITH SYSTEM "
    "VERSIONING",
    "INSERT INTO h (id, x) VALUES (1, 1), (2, 5)",
    "INSERT INTO p (id, x) VALUES (1, 1), (2, 5)",
    "UPDATE h SET x = 2 WHERE id = 1",
    "UPDATE p SET x = 2 WHERE id = 1",
    "DELETE FROM h WHERE id = 2",
    "DELETE FROM p WHERE id = 2",
};

}  // namespace quorsql::test
