// GnuTLS skips its set-up as it loads (src/app/early_start.cpp, linked into
// this test program as into the program) and still works once OpenLDAP,
// its one user here, first makes a TLS context. Both libraries come in
// under libcurl and libpq; they are reached by name, as the program never
// calls them itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

constexpr int kLdapOptTlsNewContext = 0x600f;  // LDAP_OPT_X_TLS_NEWCTX
constexpr int kGnutlsSha256 = 6;               // GNUTLS_DIG_SHA256

template <class F>
F symbol(void* lib, const char* name) {
  return reinterpret_cast<F>(dlsym(lib, name));
}

TEST(EarlyStart, GnutlsWaitsForItsFirstUserAndThenWorks) {
  void* gnutls = dlopen("libgnutls.so.30", RTLD_NOW);
  void* ldap = dlopen("libldap-2.5.so.0", RTLD_NOW);
  ASSERT_NE(gnutls, nullptr) << dlerror();
  ASSERT_NE(ldap, nullptr) << dlerror();
  auto hash_init = symbol<int (*)(void**, int)>(gnutls, "gnutls_hash_init");
  auto hash_deinit = symbol<void (*)(void*, void*)>(gnutls, "gnutls_hash_deinit");
  auto set_option = symbol<int (*)(void*, int, const void*)>(ldap, "ldap_set_option");
  ASSERT_TRUE(hash_init && hash_deinit && set_option);

  // Not set up at load: the library refuses work until it is.
  void* hash = nullptr;
  EXPECT_LT(hash_init(&hash, kGnutlsSha256), 0);

  // OpenLDAP sets it up itself for its first TLS context.
  const int zero = 0;
  EXPECT_EQ(set_option(nullptr, kLdapOptTlsNewContext, &zero), 0);
  ASSERT_EQ(hash_init(&hash, kGnutlsSha256), 0);
  hash_deinit(hash, nullptr);
}

}  // namespace
