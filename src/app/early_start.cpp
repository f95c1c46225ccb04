// GnuTLS sets itself up while it loads (its crypto back end, priorities,
// random pool): 0.6 MB of its pages and heap at every start. Only OpenLDAP
// uses it here (under libpq and libcurl, for ldap:// addresses), and
// OpenLDAP calls gnutls_global_init itself before its first TLS context.
// GnuTLS asks this weak function of its own whether to skip that set-up
// (its header offers the same definition as GNUTLS_SKIP_GLOBAL_INIT);
// the program's definition, exported, takes its place.
extern "C" __attribute__((visibility("default"), used)) int _gnutls_global_init_skip() { return 1; }
