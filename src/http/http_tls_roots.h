// The trusted roots of https and the TLS settings every connection shares.
//
// They are made once per process, at the first need, on a thread of their
// own: the platform's roots (AD_SETTING_TLS_ROOTS_DIRS, the first folder
// that yields any, else AD_SETTING_TLS_ROOTS_BUNDLE) and the CAs of the file
// named by AD_SETTING_TLS_CA_FILE_ENV when the library was loaded. Neither
// a placing thread nor the polling routine ever reads a root from disk; the
// routine wakes when they are there.
#ifndef TOVIAD_HTTP_HTTP_TLS_ROOTS_H
#define TOVIAD_HTTP_HTTP_TLS_ROOTS_H

#include <stddef.h>

// Mbed TLS's configuration type; its header stays inside src/http.
struct mbedtls_ssl_config;

namespace toviad {
namespace http {

// Starts loading the roots unless that was done already. Returns at once.
void tls_roots_warm_up();

// The shared client configuration with the roots in it, or null while they
// are being loaded (tls_roots_warm_up is then called). Never destroyed.
const struct mbedtls_ssl_config* tls_shared_config();

// How many roots were loaded (0 before they are there).
size_t tls_root_count();

// For test builds; not exported. Where the roots come from: folders of
// one-PEM-per-root files (null-terminated list, tried in order, the first
// that yields a root wins), a bundle file used when none does, and an extra
// CA file (null: none). Forgets roots loaded before; no TLS connection may
// be open. All three null: the platform's places and the environment's file
// again.
void tls_set_root_sources_for_tests(const char* const* dirs, const char* bundle,
                                    const char* extra_ca_file);

}  // namespace http
}  // namespace toviad

#endif
