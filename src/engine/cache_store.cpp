// The cache store: records and media files of every ad location.
#include "engine/cache_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "ad_engine.h"
#include "ad_storage.h"
#include "ad_util.h"
#include "engine/ad_fields.h"
#include "engine/ad_record_codec.h"
#include "util/ad_log.h"
#include "util/immortal.h"

namespace toviad {
namespace engine {

namespace {

constexpr char kDownloadSuffix[] = ".download";
constexpr char kTempSuffix[] = ".tmp";
constexpr char kPendingSuffix[] = ".bak";
// A pending media file while it is being promoted.
constexpr char kPromoteSuffix[] = ".promote";
// Longest extension, its dot included.
constexpr size_t kMaxExtension = 9;
// A location's longest name: {adlcode}{ext}.download (or .bak.tmp).
constexpr size_t kLongestSuffix = kMaxExtension + sizeof(kDownloadSuffix) - 1;
// The record's filePath field holds 1023 bytes.
constexpr size_t kMaxPath = 1023;
constexpr size_t kMaxName = 255;

std::mutex g_store_lock;
std::mutex g_download_lock;
// Locations with a download under way; never destroyed (timer threads may
// end a download while the process exits).
toviad::util::Immortal<std::set<std::string>> g_downloads_storage;
std::set<std::string>& g_downloads = g_downloads_storage.get();

// Reads the record file at path into out; *whole (when given) tells whether
// it held a complete record.
bool read_record_file(const std::string& path, AdCacheData* out, bool* whole = nullptr) {
  FILE* f = ad_open_file(path.c_str(), AD_FS_MODE_READ);
  if (f == nullptr) return false;
  unsigned char buffer[AD_CACHE_RECORD_SIZE + 1];
  int got = ad_read_file(f, buffer, static_cast<int>(sizeof(buffer)));
  ad_close_file(f);
  if (whole != nullptr) *whole = got == static_cast<int>(AD_CACHE_RECORD_SIZE);
  size_t used = got > 0 ? static_cast<size_t>(got) : 0;
  if (used > AD_CACHE_RECORD_SIZE) used = AD_CACHE_RECORD_SIZE;
  record_from_bytes(buffer, used, out);
  return true;
}

// Only the presence of a readable file counts; nothing is read.
bool file_opens(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// Flushes a complete file to the card. Files are synced before a rename
// makes them part of the cache; the directory is not: a rename lost to a
// power cut leaves the state before it, which is whole too.
bool sync_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fdatasync(fd) == 0;
  close(fd);
  return ok;
}

// Writes a record under temp_path, synced; false (and no file) on failure.
bool write_temp_record(const std::string& temp_path, const AdCacheData& record) {
  FILE* f = ad_open_file(temp_path.c_str(), AD_FS_MODE_CREATE);
  if (f == nullptr) {
    AD_LOGW("cache: cannot create a record file");
    return false;
  }
  bool ok = ad_write_file(f, &record, static_cast<int>(sizeof(record))) ==
                static_cast<int>(sizeof(record)) &&
            ad_flush_flie(f) == 0 && fdatasync(fileno(f)) == 0;
  if (ad_close_file(f) != 0) ok = false;
  if (!ok) {
    AD_LOGW("cache: writing a record failed");
    ad_delete_file(temp_path.c_str());
  }
  return ok;
}

bool move_file(const std::string& from, const std::string& to) {
  if (ad_rename_file(from.c_str(), to.c_str()) == 1) return true;
  AD_LOGW("cache: a rename failed");
  return false;
}

// True when a media file name of the location (in place, pending or
// downloading) could be one of the record files' own names: an ad-location
// code such as "data" or "data.txt" with the wrong extension.
bool collides_with_records(const Location& location, const std::string& media_path) {
  const std::string name = media_path.substr(location.dir.size() + 1);
  static const char* const kRecordNames[] = {"data.txt", "data.txt.bak", "data.txt.tmp",
                                             "data.txt.bak.tmp"};
  for (const char* record : kRecordNames) {
    const std::string r(record);
    if (name == r || name + kPendingSuffix == r) return true;
  }
  return false;
}

// The media path a stored record names, when it is one of this location's
// (else empty).
std::string own_media_path(const Location& location, const AdCacheData& record) {
  const size_t len = stored_text_len(&record, kFilePathField);
  if (len == 0) return std::string();
  std::string path(stored_text(&record, kFilePathField), len);
  const std::string prefix = location.dir + "/" + location.adlcode;
  if (path.compare(0, prefix.size(), prefix) != 0 || path.size() < prefix.size()) {
    return std::string();
  }
  if (collides_with_records(location, path)) return std::string();
  const std::string ext = path.substr(prefix.size());
  if (ext.empty()) return path;
  if (ext.size() > kMaxExtension || ext[0] != '.' || ext.size() < 2) return std::string();
  for (size_t i = 1; i < ext.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(ext[i]))) return std::string();
  }
  return path;
}

// The media path that the record file at path names, when it is one of the
// location's.
std::string media_named_by(const Location& location, const std::string& path) {
  AdCacheData record;
  return read_record_file(path, &record) ? own_media_path(location, record) : std::string();
}

// Removes a pending pair (its media only when it is this location's).
void drop_pending_locked(const Location& location) {
  AdCacheData pending;
  const std::string pending_record = location.pending_record_path();
  if (!read_record_file(pending_record, &pending)) return;
  const std::string media = own_media_path(location, pending);
  if (!media.empty()) ad_delete_file((media + kPendingSuffix).c_str());
  ad_delete_file(pending_record.c_str());
}

// Finishes a media install or a pending pair that the process died in the
// middle of. Both write their record, complete and synced, under a
// temporary name, then move the download into place, then move the record
// over: a death between the two moves would leave the older record naming
// the newer media file when both have the same name. So a temporary record
// found here whose download is gone while its media file is in place had its
// media moved: it is moved over too (and an install's older pending pair
// goes, as the install would have done). One whose download is still there
// was cut before: it goes. The store's lock is held.
void finish_interrupted_locked(const Location& location) {
  struct Change {
    std::string record;
    const char* media_suffix;
    bool install;
  };
  const Change changes[] = {{location.record_path(), "", true},
                            {location.pending_record_path(), kPendingSuffix, false}};
  for (const Change& c : changes) {
    const std::string temp = c.record + kTempSuffix;
    if (!file_opens(temp)) continue;
    AdCacheData record;
    bool whole = false;
    const bool read = read_record_file(temp, &record, &whole);
    const std::string media = read && whole ? own_media_path(location, record) : std::string();
    const bool moved = !media.empty() && !file_opens(media + kDownloadSuffix) &&
                       !file_opens(media + kPromoteSuffix) &&
                       file_opens(media + c.media_suffix);
    if (!moved) {
      ad_delete_file(temp.c_str());
      continue;
    }
    AD_LOGI("cache: finishing a change that an earlier process left half done");
    if (!move_file(temp, c.record)) continue;
    if (c.install) drop_pending_locked(location);
  }
  // A promotion cut before its record was moved: the pending media file
  // takes its name again.
  AdCacheData pending;
  if (read_record_file(location.pending_record_path(), &pending)) {
    const std::string media = own_media_path(location, pending);
    if (!media.empty() && file_opens(media + kPromoteSuffix) &&
        !file_opens(media + kPendingSuffix)) {
      move_file(media + kPromoteSuffix, media + kPendingSuffix);
    }
  }
}

AdCacheData record_for(const AdXmlData& ad, const std::string& media_path) {
  AdCacheData record;
  std::memset(&record, 0, sizeof(record));
  AD_xml_copy_file_data(&ad, &record);
  store_text(&record, kFilePathField, media_path.empty() ? nullptr : media_path.c_str());
  return record;
}

}  // namespace

bool code_is_safe(const char* code) {
  if (code == nullptr || code[0] == '\0') return false;
  if (std::strcmp(code, ".") == 0 || std::strcmp(code, "..") == 0) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(code); *p != 0; ++p) {
    if (*p == '/' || *p == '\\' || *p < 0x20 || *p == 0x7f) return false;
  }
  return true;
}

bool location_of(const char* tovicode, const char* adlcode, Location* out) {
  if (!code_is_safe(tovicode) || !code_is_safe(adlcode)) return false;
  const size_t tovi_len = std::strlen(tovicode);
  const size_t adl_len = std::strlen(adlcode);
  if (tovi_len > kMaxName || adl_len + kLongestSuffix > kMaxName) return false;
  const char* root = ad_get_sys_drive();
  const size_t root_len = std::strlen(root);
  // {root}/{tovicode}/{adlcode}/{adlcode}{longest suffix}
  if (root_len + 1 + tovi_len + 1 + adl_len + 1 + adl_len + kLongestSuffix > kMaxPath) {
    return false;
  }
  out->publisher_dir = std::string(root) + "/" + tovicode;
  out->dir = out->publisher_dir + "/" + adlcode;
  out->adlcode = adlcode;
  return true;
}

std::string media_extension(const char* media_url, int32_t category) {
  std::string ext;
  const char* dot = ad_fromend_strstr(media_url, '.');
  if (dot != nullptr) {
    ext = ".";
    for (const char* p = dot + 1; ext.size() < kMaxExtension &&
                                  std::isalnum(static_cast<unsigned char>(*p));
         ++p) {
      ext += *p;
    }
  }
  if (ext.compare(0, 4, ".flv") == 0) return ".vvv";
  if (category != 0) return ext;
  return ".ppp";
}

bool media_path_is_usable(const Location& location, const std::string& media_path) {
  return media_path.size() > location.dir.size() + 1 &&
         media_path.compare(0, location.dir.size() + 1, location.dir + "/") == 0 &&
         !collides_with_records(location, media_path);
}

std::string download_path_for(const std::string& final_path) {
  return final_path + kDownloadSuffix;
}

void make_location_dirs(const Location& location) {
  ad_create_dir(location.publisher_dir.c_str());
  ad_create_dir(location.dir.c_str());
}

AdXmlData* load_cached_ad(const Location& location) {
  AdCacheData stored;
  std::string media;
  {
    std::lock_guard<std::mutex> lock(g_store_lock);
    finish_interrupted_locked(location);
    if (!read_record_file(location.record_path(), &stored)) return nullptr;
    if (stored_int(&stored, kCategoryField) != 1) {
      media = own_media_path(location, stored);
      if (media.empty()) {
        AD_LOGW("cache: the record names no media file of its location");
        return nullptr;
      }
      if (!file_opens(media)) {
        AD_LOGD("cache: the cached media file is missing");
        return nullptr;
      }
    }
  }
  AdXmlData* ad = new_record();
  if (ad == nullptr) return nullptr;
  if (!media.empty()) {
    ad->filePath = copy_text(media.c_str());
    if (ad->filePath == nullptr) {
      AD_xml_free_data(ad);
      return nullptr;
    }
  }
  AD_file_copy_xml_data(&stored, ad);
  return ad;
}

void finish_interrupted_changes(const Location& location) {
  // Nearly always there is nothing to finish: no need to wait for the lock.
  if (!file_opens(location.record_path() + kTempSuffix) &&
      !file_opens(location.pending_record_path() + kTempSuffix) &&
      !file_opens(location.pending_record_path())) {
    return;
  }
  std::lock_guard<std::mutex> lock(g_store_lock);
  finish_interrupted_locked(location);
}

void promote_pending(const Location& location) {
  finish_interrupted_changes(location);
  const std::string pending_record = location.pending_record_path();
  // Nearly always there is nothing to promote: a request does not wait for
  // the store's lock (held by another location's install, say) to find out.
  // A pending pair that appears just after this look waits for the next
  // request.
  if (!file_opens(pending_record)) return;
  std::lock_guard<std::mutex> lock(g_store_lock);
  AdCacheData pending;
  if (!read_record_file(pending_record, &pending)) return;
  const std::string media = own_media_path(location, pending);
  if (media.empty()) {
    AD_LOGW("cache: a pending record names no media file of its location; left alone");
    return;
  }
  const std::string pending_media = media + kPendingSuffix;
  if (!file_opens(pending_media)) return;
  const std::string old_media = media_named_by(location, location.record_path());
  // Done as an install: the media file first takes a name of its own, then
  // the record waits, synced, under its temporary name, then both move into
  // place, so that a death at any instant is finished or undone like an
  // install's (finish_interrupted_locked).
  const std::string promoting = media + kPromoteSuffix;
  const std::string temp = location.record_path() + kTempSuffix;
  if (!move_file(pending_media, promoting)) return;
  if (!write_temp_record(temp, pending)) {
    move_file(promoting, pending_media);
    return;
  }
  if (!move_file(promoting, media)) {
    ad_delete_file(temp.c_str());
    move_file(promoting, pending_media);
    return;
  }
  if (!move_file(temp, location.record_path())) {
    ad_delete_file(temp.c_str());
    return;
  }
  ad_delete_file(pending_record.c_str());
  if (!old_media.empty() && old_media != media) ad_delete_file(old_media.c_str());
}

bool store_text_ad(const Location& location, const AdXmlData& ad) {
  const AdCacheData record = record_for(ad, std::string());
  std::lock_guard<std::mutex> lock(g_store_lock);
  const std::string path = location.record_path();
  const std::string temp = path + kTempSuffix;
  if (!write_temp_record(temp, record)) return false;
  if (!move_file(temp, path)) {
    ad_delete_file(temp.c_str());
    return false;
  }
  drop_pending_locked(location);
  return true;
}

namespace {

// Moves a completed download to media_path, then its record (naming
// final_path) to record_path, through a synced temporary file. The store's
// lock is held.
bool place_download_locked(const std::string& download_path, const std::string& media_path,
                           const std::string& record_path, const AdXmlData& ad,
                           const std::string& final_path) {
  if (!sync_file(download_path)) {
    AD_LOGW("cache: the downloaded media file cannot be synced");
    return false;
  }
  const std::string temp = record_path + kTempSuffix;
  if (!write_temp_record(temp, record_for(ad, final_path))) return false;
  if (!move_file(download_path, media_path) || !move_file(temp, record_path)) {
    ad_delete_file(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool install_media(const Location& location, const std::string& download_path,
                   const std::string& final_path, const AdXmlData& ad) {
  std::lock_guard<std::mutex> lock(g_store_lock);
  const std::string path = location.record_path();
  const std::string old_media = media_named_by(location, path);
  if (!place_download_locked(download_path, final_path, path, ad, final_path)) return false;
  if (!old_media.empty() && old_media != final_path) ad_delete_file(old_media.c_str());
  drop_pending_locked(location);
  return true;
}

bool keep_pending(const Location& location, const std::string& download_path,
                  const std::string& final_path, const AdXmlData& ad) {
  std::lock_guard<std::mutex> lock(g_store_lock);
  const std::string path = location.pending_record_path();
  const std::string older_media = media_named_by(location, path);
  if (!place_download_locked(download_path, final_path + kPendingSuffix, path, ad,
                             final_path)) {
    return false;
  }
  if (!older_media.empty() && older_media != final_path) {
    ad_delete_file((older_media + kPendingSuffix).c_str());
  }
  return true;
}

bool begin_download(const std::string& location_dir) {
  std::lock_guard<std::mutex> lock(g_download_lock);
  return g_downloads.insert(location_dir).second;
}

void end_download(const std::string& location_dir) {
  std::lock_guard<std::mutex> lock(g_download_lock);
  g_downloads.erase(location_dir);
}

}  // namespace engine
}  // namespace toviad
