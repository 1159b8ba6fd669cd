// 64-bit file offsets and inode numbers also on 32-bit ARM: readdir() and
// fstat() of a 32-bit build otherwise fail (EOVERFLOW) on a file system with
// large inode numbers, and the folder of roots would look empty.
#define _FILE_OFFSET_BITS 64

#include "http/http_tls_roots.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ad_settings.h"
#include "http/http_client.h"
// This header of Mbed TLS 3.6 declares its functions without C linkage.
extern "C" {
#include "mbedtls/psa_util.h"
}
#include "mbedtls/ssl.h"
#include "mbedtls/x509_crt.h"
#include "psa/crypto.h"
#include "util/ad_log.h"
#include "util/immortal.h"
#include "util/mutex.h"

namespace toviad {
namespace http {
namespace {

// A root file of a folder holds one certificate and its text; a bundle all
// of the system's. Anything larger is not a file of roots.
constexpr size_t kMaxRootFileBytes = 256 * 1024;
constexpr size_t kMaxBundleBytes = 16 * 1024 * 1024;

enum class LoadState { kNone, kLoading, kReady };

// Everything of the roots, under lock but for what ready publishes: once
// ready holds the configuration, the configuration and the chain it points
// to are never changed again (but by the test setter, with no connection
// open). The chain, the configuration and count belong to the loading
// thread while state is kLoading, so they are not marked as guarded.
struct RootStore {
  util::Mutex lock;  // a leaf: nothing else is locked while it is held
  std::condition_variable loaded;
  LoadState state GUARDED_BY(lock) = LoadState::kNone;
  mbedtls_x509_crt chain;
  mbedtls_ssl_config conf;
  size_t count = 0;
  bool custom_sources GUARDED_BY(lock) = false;
  std::vector<std::string> dirs GUARDED_BY(lock);
  std::string bundle GUARDED_BY(lock);
  std::string extra GUARDED_BY(lock);
  std::atomic<const mbedtls_ssl_config*> ready{nullptr};
  std::atomic<size_t> ready_count{0};
};

// Never destroyed: the loading thread may still run while the process exits.
util::Immortal<RootStore> g_store_storage;
RootStore& g_store = g_store_storage.get();

// The extra CA file named by the environment when the library was loaded.
struct CaFileAtLoad {
  std::string path;
  CaFileAtLoad() {
    const char* value = getenv(AD_SETTING_TLS_CA_FILE_ENV);
    if (value != nullptr && value[0] != '\0') path = value;
  }
};
CaFileAtLoad g_ca_file_at_load;

size_t chain_length(const mbedtls_x509_crt* c) {
  size_t n = 0;
  for (; c != nullptr && c->raw.len > 0; c = c->next) ++n;
  return n;
}

// Adds the certificates of one PEM (or DER) file to chain: how many it
// added. Text around the PEM blocks is skipped.
size_t add_file(mbedtls_x509_crt* chain, const char* path, size_t max_bytes) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<size_t>(st.st_size) > max_bytes) {
    close(fd);
    return 0;
  }
  std::vector<unsigned char> data(static_cast<size_t>(st.st_size) + 1);
  size_t have = 0;
  while (have < data.size() - 1) {
    ssize_t n = read(fd, data.data() + have, data.size() - 1 - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  close(fd);
  data[have] = 0;  // PEM input is a NUL-terminated text, counted with its NUL
  const size_t before = chain_length(chain);
  const bool pem = strstr(reinterpret_cast<const char*>(data.data()), "-----BEGIN ") != nullptr;
  mbedtls_x509_crt_parse(chain, data.data(), pem ? have + 1 : have);
  return chain_length(chain) - before;
}

size_t add_dir(mbedtls_x509_crt* chain, const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  size_t added = 0;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    added += add_file(chain, (dir + "/" + e->d_name).c_str(), kMaxRootFileBytes);
  }
  closedir(d);
  return added;
}

// Loads the roots and makes the shared configuration (on the loading
// thread, without the lock: nobody else touches them while kLoading).
void load(RootStore* s) {
  psa_status_t psa = psa_crypto_init();
  if (psa != PSA_SUCCESS) AD_LOGE("https: crypto start failed (%d)", static_cast<int>(psa));

  std::vector<std::string> dirs;
  std::string bundle;
  std::string extra;
  {
    util::MutexLock guard(s->lock);
    if (s->custom_sources) {
      dirs = s->dirs;
      bundle = s->bundle;
      extra = s->extra;
    } else {
      for (const char* d : AD_SETTING_TLS_ROOTS_DIRS) dirs.emplace_back(d);
      bundle = AD_SETTING_TLS_ROOTS_BUNDLE;
      extra = g_ca_file_at_load.path;
    }
  }
  mbedtls_x509_crt_init(&s->chain);
  size_t count = 0;
  for (const std::string& dir : dirs) {
    count = add_dir(&s->chain, dir);
    if (count > 0) break;
  }
  if (count == 0 && !bundle.empty()) count = add_file(&s->chain, bundle.c_str(), kMaxBundleBytes);
  if (!extra.empty()) {
    size_t added = add_file(&s->chain, extra.c_str(), kMaxBundleBytes);
    if (added == 0) AD_LOGW("https: no CA could be read from %s", AD_SETTING_TLS_CA_FILE_ENV);
    count += added;
  }
  if (count == 0) AD_LOGW("https: no trusted roots found; every certificate will be refused");

  mbedtls_ssl_config* conf = &s->conf;
  mbedtls_ssl_config_init(conf);
  int rc = mbedtls_ssl_config_defaults(conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                       MBEDTLS_SSL_PRESET_DEFAULT);
  if (rc != 0) AD_LOGE("https: TLS settings refused (-0x%04x)", static_cast<unsigned>(-rc));
  mbedtls_ssl_conf_authmode(conf, MBEDTLS_SSL_VERIFY_REQUIRED);
  mbedtls_ssl_conf_ca_chain(conf, &s->chain, nullptr);
  mbedtls_ssl_conf_rng(conf, mbedtls_psa_get_random, MBEDTLS_PSA_RANDOM_STATE);
  mbedtls_ssl_conf_min_tls_version(conf, MBEDTLS_SSL_VERSION_TLS1_2);
  mbedtls_ssl_conf_max_tls_version(conf, MBEDTLS_SSL_VERSION_TLS1_3);
  // X25519 first; P-256 for the TLS 1.2 servers that offer nothing else.
  static const uint16_t kGroups[] = {
      MBEDTLS_SSL_IANA_TLS_GROUP_X25519, MBEDTLS_SSL_IANA_TLS_GROUP_SECP256R1,
      MBEDTLS_SSL_IANA_TLS_GROUP_SECP384R1, MBEDTLS_SSL_IANA_TLS_GROUP_NONE};
  mbedtls_ssl_conf_groups(conf, kGroups);
  mbedtls_ssl_conf_session_tickets(conf, MBEDTLS_SSL_SESSION_TICKETS_ENABLED);
  mbedtls_ssl_conf_tls13_enable_signal_new_session_tickets(
      conf, MBEDTLS_SSL_TLS1_3_SIGNAL_NEW_SESSION_TICKETS_ENABLED);
  s->count = count;
}

void* loading_thread(void* arg) {
  RootStore* s = static_cast<RootStore*>(arg);
  load(s);
  size_t count = 0;
  {
    util::MutexLock guard(s->lock);
    s->state = LoadState::kReady;
    count = s->count;
    s->ready_count.store(count);
    s->ready.store(&s->conf, std::memory_order_release);
  }
  s->loaded.notify_all();
  AD_LOGI("https: %zu trusted roots loaded", count);
  // Requests waiting for the roots go on.
  wake_polling_routine();
  return nullptr;
}

}  // namespace

void tls_roots_warm_up() {
  if (g_store.ready.load(std::memory_order_acquire) != nullptr) return;
  util::MutexLock guard(g_store.lock);
  if (g_store.state != LoadState::kNone) return;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t id;
  if (pthread_create(&id, &attr, loading_thread, &g_store) == 0) {
    g_store.state = LoadState::kLoading;
  } else {
    AD_LOGW("https: no thread for loading the trusted roots; tried again at the next request");
  }
  pthread_attr_destroy(&attr);
}

const mbedtls_ssl_config* tls_shared_config() {
  const mbedtls_ssl_config* conf = g_store.ready.load(std::memory_order_acquire);
  if (conf == nullptr) tls_roots_warm_up();
  return conf;
}

size_t tls_root_count() { return g_store.ready_count.load(); }

void tls_set_root_sources_for_tests(const char* const* dirs, const char* bundle,
                                    const char* extra_ca_file) {
  util::MutexLock guard(g_store.lock);
  guard.wait(g_store.loaded,
             []() REQUIRES(g_store.lock) { return g_store.state != LoadState::kLoading; });
  if (g_store.state == LoadState::kReady) {
    g_store.ready.store(nullptr);
    g_store.ready_count.store(0);
    mbedtls_ssl_config_free(&g_store.conf);
    mbedtls_x509_crt_free(&g_store.chain);
    g_store.state = LoadState::kNone;
  }
  g_store.custom_sources = dirs != nullptr || bundle != nullptr || extra_ca_file != nullptr;
  g_store.dirs.clear();
  for (const char* const* d = dirs; d != nullptr && *d != nullptr; ++d) g_store.dirs.emplace_back(*d);
  g_store.bundle = bundle != nullptr ? bundle : "";
  g_store.extra = extra_ca_file != nullptr ? extra_ca_file : "";
}

}  // namespace http
}  // namespace toviad
