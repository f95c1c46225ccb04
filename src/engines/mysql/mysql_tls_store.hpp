// The certificate store of a MariaDB connection's TLS session.
//
// Connector/C gives every TLS connection a TLS context of its own and, when
// no CA file is named, loads the whole system CA bundle into it: about
// 0.7 MB of heap per connection, held for the connection's life. Used on the
// connection's own thread.
#pragma once

#include <mysql.h>

namespace quorsql::engines::mysql {

// Empties the CA store of the connection's TLS context. Answers whether it
// did (false without TLS). Call it only once the handshake is done and only
// when the connection checks no certificate (no CA file, no host check):
// then nothing reads the store again.
// REQUIRES: `h` is connected; no other thread uses it.
bool release_ca_store(MYSQL* h);

}  // namespace quorsql::engines::mysql
