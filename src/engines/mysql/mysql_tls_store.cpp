#include "engines/mysql/mysql_tls_store.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

// The connection's SSL object is reached through Connector/C's plugin
// headers; ma_tls.h needs uchar and TLS support declared before it.
typedef unsigned char uchar;
#define HAVE_TLS
#include <ma_pvio.h>

#include <string_view>

namespace quorsql::engines::mysql {

bool release_ca_store(MYSQL* h) {
  const char* library = nullptr;
  if (mariadb_get_infov(h, MARIADB_TLS_LIBRARY, &library) != 0 || !library ||
      std::string_view(library).rfind("OpenSSL", 0) != 0)
    return false;
  if (!mysql_get_ssl_cipher(h) || !h->net.pvio || !h->net.pvio->ctls) return false;
  SSL* ssl = static_cast<SSL*>(h->net.pvio->ctls->ssl);
  SSL_CTX* ctx = ssl ? SSL_get_SSL_CTX(ssl) : nullptr;
  if (!ctx) return false;
  X509_STORE* empty = X509_STORE_new();
  if (!empty) return false;
  // Frees the old store and the certificates only it held.
  SSL_CTX_set_cert_store(ctx, empty);
  return true;
}

}  // namespace quorsql::engines::mysql
