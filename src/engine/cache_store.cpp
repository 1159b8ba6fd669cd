// The cache store: records and media files of every ad location.
#include "engine/cache_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ad_engine.h"
#include "ad_storage.h"
#include "ad_util.h"
#include "engine/ad_fields.h"
#include "engine/ad_record_codec.h"
#include "platform/safe_file.h"
#include "util/ad_log.h"
#include "util/immortal.h"
#include "util/lock_table.h"

toviad::util::Mutex toviad::locks::cache_store;

namespace toviad {
namespace engine {

namespace {

using platform::UniqueFd;

constexpr char kRecord[] = "data.txt";
constexpr char kPendingRecord[] = "data.txt.bak";
constexpr char kRecordTemp[] = "data.txt.tmp";
constexpr char kPendingTemp[] = "data.txt.bak.tmp";
constexpr char kValidator[] = "data.txt.val";
constexpr char kValidatorTemp[] = "data.txt.val.tmp";
constexpr char kLegacyPendingSuffix[] = ".bak";
// The validator file's largest size: four lines of bounded length.
constexpr size_t kValidatorMax = 4096;
// Longest extension, its dot included.
constexpr size_t kMaxExtension = 9;
// A location's longest media name beyond its code: "-", 20 digits, the
// extension (and ".bak" for an older pending one, shorter than that).
constexpr size_t kLongestSuffix = 1 + 20 + kMaxExtension;
// The record's filePath field holds 1023 bytes.
constexpr size_t kMaxPath = 1023;
constexpr size_t kMaxName = 255;
// Bounds of one sweep: names looked at and entries removed.
constexpr size_t kSweepMaxNames = 256;
constexpr size_t kSweepMaxRemovals = 32;

// Process-wide state of the store, never destroyed (timer threads may end a
// download while the process exits). One lock, held only around map work.
struct StoreState {
  // location folder -> file name ("" yet)
  std::map<std::string, std::string> downloads GUARDED_BY(locks::cache_store);
  // location folder -> media name
  std::map<std::string, std::string> spared GUARDED_BY(locks::cache_store);
  uint64_t last_n GUARDED_BY(locks::cache_store) = 0;  // the last unique n given
};
toviad::util::Immortal<StoreState> g_state_storage;
StoreState& g_state = g_state_storage.get();

// The open folders of a location.
struct LocationDirs {
  UniqueFd root;
  UniqueFd publisher;
  UniqueFd dir;
  bool ok() const { return dir.ok(); }
};

// In the location's own root: a request keeps the root it started with when
// the app sets another meanwhile.
LocationDirs open_location(const Location& location, bool create) {
  LocationDirs d;
  const char* root = location.root.c_str();
  d.root = platform::open_root_dir(root);
  if (create && !d.root.ok()) {
    // The root is the app's own setting: made along its path when missing.
    ad_create_dir(root);
    d.root = platform::open_root_dir(root);
  }
  if (!d.root.ok()) return d;
  d.publisher = platform::open_dir_at(d.root.get(), location.tovicode.c_str(), create);
  if (!d.publisher.ok()) return d;
  d.dir = platform::open_dir_at(d.publisher.get(), location.adlcode.c_str(), create);
  return d;
}

// Reads the record file name of dir into out; *whole tells whether it held
// exactly one record. False when there is no such regular file.
bool read_record(int dir, const char* name, AdCacheData* out, bool* whole) {
  UniqueFd fd = platform::open_file_at(dir, name);
  if (!fd.ok()) return false;
  unsigned char buffer[AD_CACHE_RECORD_SIZE + 1];
  const long got = platform::read_some(fd.get(), buffer, sizeof(buffer));
  if (got < 0) return false;
  *whole = got == static_cast<long>(AD_CACHE_RECORD_SIZE);
  size_t used = static_cast<size_t>(got);
  if (used > AD_CACHE_RECORD_SIZE) used = AD_CACHE_RECORD_SIZE;
  record_from_bytes(buffer, used, out);
  return true;
}

bool valid_extension(const std::string& ext) {
  if (ext.empty()) return true;
  if (ext.size() > kMaxExtension || ext.size() < 2 || ext[0] != '.') return false;
  for (size_t i = 1; i < ext.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(ext[i]))) return false;
  }
  return true;
}

bool is_record_name(const std::string& name) {
  return name == kRecord || name == kPendingRecord || name == kRecordTemp ||
         name == kPendingTemp || name == kValidator || name == kValidatorTemp;
}

// The n of a unique media name, or 0.
uint64_t unique_n(const Location& location, const std::string& name) {
  if (!is_media_name(location, name, false)) return 0;
  uint64_t n = 0;
  for (size_t i = location.adlcode.size() + 1;
       i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i) {
    n = n * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  return n;
}

// The media name (no folder) that a stored record names, when it is one of
// this location's (either form), else "".
std::string media_name_of(const Location& location, const AdCacheData& record) {
  const size_t len = stored_text_len(&record, kFilePathField);
  if (len == 0) return std::string();
  const std::string path(stored_text(&record, kFilePathField), len);
  const std::string prefix = location.dir + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
    return std::string();
  }
  std::string name = path.substr(prefix.size());
  return is_media_name(location, name, true) ? name : std::string();
}

// What the record file name of dir names: the media file as it lies in the
// folder ("" for none; a pending record of the older form has its media
// under the name plus ".bak").
std::string media_file_of(const Location& location, int dir, const char* record_name) {
  AdCacheData record;
  bool whole = false;
  if (!read_record(dir, record_name, &record, &whole) || !whole) return std::string();
  const std::string name = media_name_of(location, record);
  if (name.empty()) return name;
  const bool pending = std::strcmp(record_name, kPendingRecord) == 0;
  if (pending && !is_media_name(location, name, false)) return name + kLegacyPendingSuffix;
  return name;
}

// Renames from over to; a folder (or anything but a regular file or a
// link) planted at to is removed first.
bool rename_over(int dir, const char* from, const char* to) {
  struct stat st;
  if (fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISLNK(st.st_mode)) {
    platform::remove_at(dir, to);
  }
  return platform::rename_at(dir, from, to);
}

// Writes the record as temp, synced, and renames it over final_name. On
// failure nothing is left at temp and final_name is as it was.
bool switch_record(int dir, const char* temp, const char* final_name, const AdCacheData& record) {
  UniqueFd fd = platform::create_file_at(dir, temp);
  if (!fd.ok()) {
    AD_LOGW("cache: cannot create a record file");
    return false;
  }
  bool ok = platform::write_all(fd.get(), &record, sizeof(record)) && platform::sync_data(fd.get());
  fd.reset();
  if (ok && !rename_over(dir, temp, final_name)) ok = false;
  if (!ok) {
    AD_LOGW("cache: writing a record failed");
    platform::remove_at(dir, temp);
  }
  return ok;
}

AdCacheData record_for(const AdXmlData& ad, const std::string& media_path) {
  AdCacheData record;
  std::memset(&record, 0, sizeof(record));
  AD_xml_copy_file_data(&ad, &record);
  store_text(&record, kFilePathField, media_path.empty() ? nullptr : media_path.c_str());
  return record;
}

// The media name of the record just replaced is spared until the next
// switch; the one spared before that is not any more.
void spare(const Location& location, const std::string& name) {
  util::MutexLock lock(locks::cache_store);
  if (name.empty()) {
    g_state.spared.erase(location.dir);
  } else {
    g_state.spared[location.dir] = name;
  }
}

// A unique n above every n given or seen.
uint64_t next_n(uint64_t seen) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  uint64_t n = static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
  util::MutexLock lock(locks::cache_store);
  if (n <= seen) n = seen + 1;
  if (n <= g_state.last_n) n = g_state.last_n + 1;
  g_state.last_n = n;
  return n;
}

// Reads the validator file of dir: false when there is none, or it is not
// four lines of the expected form.
bool read_validator(int dir, MediaValidator* out) {
  UniqueFd fd = platform::open_file_at(dir, kValidator);
  if (!fd.ok()) return false;
  char buffer[kValidatorMax + 1];
  const long got = platform::read_some(fd.get(), buffer, sizeof(buffer));
  if (got <= 0 || static_cast<size_t>(got) > kValidatorMax) return false;
  std::string lines[4];
  size_t at = 0;
  const std::string text(buffer, static_cast<size_t>(got));
  for (std::string& line : lines) {
    const size_t eol = text.find('\n', at);
    if (eol == std::string::npos) return false;
    line = text.substr(at, eol - at);
    at = eol + 1;
  }
  if (at != text.size()) return false;
  out->media_name = lines[0];
  out->url = lines[1];
  out->etag = lines[2];
  out->last_modified = lines[3];
  if (out->media_name.empty() || out->url.empty() || !out->any()) return false;
  if (!out->etag.empty() && !validator_value_ok(out->etag)) return false;
  if (!out->last_modified.empty() && !validator_value_ok(out->last_modified)) return false;
  return true;
}

// The installed record as one read found it, for the work after a look.
struct RecordRead {
  bool present = false;  // a regular file was read
  bool whole = false;
  AdCacheData data;
};

// False only when a listing shows name absent (a full listing may have
// left it out).
bool listed(const std::vector<std::string>& names, const char* name) {
  if (names.size() >= kSweepMaxNames) return true;
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

// The media file that a read record names as it lies in the folder.
std::string media_file_in(const Location& location, const RecordRead& r) {
  return r.present && r.whole ? media_name_of(location, r.data) : std::string();
}

// Sweeps with a listing of the folder taken by the caller (names, when not
// null: nothing else changed the folder since) and keeps the installed
// record's read in *record (when not null).
uint64_t sweep_listed(const Location& location, int dir, std::vector<std::string>* names,
                      RecordRead* record) {
  std::vector<std::string> own;
  if (names == nullptr) {
    if (!platform::list_dir(dir, kSweepMaxNames, &own)) return 0;
    names = &own;
  }
  RecordRead read;
  RecordRead* r = record != nullptr ? record : &read;
  r->present = read_record(dir, kRecord, &r->data, &r->whole);
  const std::string named = media_file_in(location, *r);
  const std::string pending = listed(*names, kPendingRecord)
                                  ? media_file_of(location, dir, kPendingRecord)
                                  : std::string();
  std::string spared;
  std::string running;
  bool downloading = false;
  {
    util::MutexLock lock(locks::cache_store);
    auto s = g_state.spared.find(location.dir);
    if (s != g_state.spared.end()) spared = s->second;
    auto d = g_state.downloads.find(location.dir);
    if (d != g_state.downloads.end()) {
      downloading = true;
      running = d->second;
    }
  }
  uint64_t highest = 0;
  size_t removed = 0;
  for (const std::string& name : *names) {
    const uint64_t n = unique_n(location, name);
    if (n > highest) highest = n;
    if (name == kRecord || name == kPendingRecord) continue;
    if (name == named || name == pending || name == spared) continue;
    if (name == kValidator) {
      // Kept while the media file it names is a record's.
      MediaValidator v;
      if (read_validator(dir, &v) && is_media_name(location, v.media_name, false) &&
          (v.media_name == named || v.media_name == pending)) {
        continue;
      }
    }
    // The running download's file (a download still being prepared has
    // none yet: what lies there is an earlier process's).
    if (downloading && name == running) continue;
    if (removed >= kSweepMaxRemovals) continue;
    if (platform::remove_at(dir, name.c_str())) ++removed;
  }
  if (removed > 0) AD_LOGD("cache: %zu unnamed files swept", removed);
  return highest;
}

uint64_t sweep_dirs(const Location& location, int dir) {
  return sweep_listed(location, dir, nullptr, nullptr);
}

// The cached ad of the folder dir for a delivery (see load_cached_ad). A
// caller that knows there is no pending record says so (no_pending), one
// that read the installed record passes it (record, else null).
AdXmlData* cached_ad_in(const Location& location, int dir, bool no_pending,
                        const RecordRead* record) {
  AdCacheData stored;
  bool whole = false;
  std::string media;
  // A pending record is the ad that the location's next look installs.
  if (!no_pending && read_record(dir, kPendingRecord, &stored, &whole) && whole) {
    const std::string name = media_name_of(location, stored);
    if (is_media_name(location, name, false) && platform::is_regular_at(dir, name.c_str())) {
      media = name;
    }
  }
  if (media.empty()) {
    if (record != nullptr) {
      if (!record->present) return nullptr;
      stored = record->data;
    } else if (!read_record(dir, kRecord, &stored, &whole)) {
      return nullptr;
    }
    if (stored_int(&stored, kCategoryField) != 1) {
      media = media_name_of(location, stored);
      if (media.empty()) {
        AD_LOGW("cache: the record names no media file of its location");
        return nullptr;
      }
      if (!platform::is_regular_at(dir, media.c_str())) {
        AD_LOGD("cache: the cached media file is missing");
        return nullptr;
      }
    }
  }
  AdXmlData* ad = new_record();
  if (ad == nullptr) return nullptr;
  if (!media.empty()) {
    ad->filePath = copy_text((location.dir + "/" + media).c_str());
    if (ad->filePath == nullptr) {
      AD_xml_free_data(ad);
      return nullptr;
    }
  }
  AD_file_copy_xml_data(&stored, ad);
  return ad;
}

// A location's look in the open folder dir. With names (a listing taken
// just before), the pending record is looked for only when listed, and
// *record (when not null) holds the installed record's read after the look;
// false when the look changed a record (the read is then not kept).
bool look_in(const Location& location, int dir, std::vector<std::string>* names,
             RecordRead* record) {
  AdCacheData pending;
  bool whole = false;
  bool changed = false;
  if ((names == nullptr || listed(*names, kPendingRecord)) &&
      read_record(dir, kPendingRecord, &pending, &whole)) {
    changed = true;
    const std::string name = whole ? media_name_of(location, pending) : std::string();
    const std::string replaced = media_file_of(location, dir, kRecord);
    if (!name.empty() && is_media_name(location, name, false) &&
        platform::is_regular_at(dir, name.c_str())) {
      // The pending record is whole and synced: renamed over, it is the
      // record.
      if (rename_over(dir, kPendingRecord, kRecord)) spare(location, replaced);
    } else if (!name.empty() &&
               platform::is_regular_at(dir, (name + kLegacyPendingSuffix).c_str())) {
      // Older layout: its media file takes a unique name first.
      const std::string unique = adopt_media_file(location, name + kLegacyPendingSuffix);
      if (!unique.empty()) {
        store_text(&pending, kFilePathField, (location.dir + "/" + unique).c_str());
        if (switch_record(dir, kRecordTemp, kRecord, pending)) {
          platform::remove_at(dir, kPendingRecord);
          spare(location, replaced);
        }
      }
    } else {
      AD_LOGD("cache: a pending record without its media file goes");
      platform::remove_at(dir, kPendingRecord);
    }
  }
  // After a change the listing is stale: the sweep lists again.
  sweep_listed(location, dir, changed ? nullptr : names, changed ? nullptr : record);
  return !changed;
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
  out->tovicode = tovicode;
  out->adlcode = adlcode;
  out->root = root;
  out->publisher_dir = out->root + "/" + tovicode;
  out->dir = out->publisher_dir + "/" + adlcode;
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

bool is_media_name(const Location& location, const std::string& name, bool legacy) {
  const std::string& code = location.adlcode;
  if (name.size() < code.size() || name.compare(0, code.size(), code) != 0) return false;
  if (is_record_name(name)) return false;
  const std::string rest = name.substr(code.size());
  if (rest.size() >= 2 && rest[0] == '-' && std::isdigit(static_cast<unsigned char>(rest[1]))) {
    size_t i = 1;
    while (i < rest.size() && i <= 20 && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i;
    if (i <= 20 && valid_extension(rest.substr(i))) return true;
  }
  return legacy && valid_extension(rest);
}

AdXmlData* load_cached_ad(const Location& location) {
  LocationDirs dirs = open_location(location, false);
  if (!dirs.ok()) return nullptr;
  return cached_ad_in(location, dirs.dir.get(), false, nullptr);
}

void look_at_location(const Location& location) {
  LocationDirs dirs = open_location(location, false);
  if (!dirs.ok()) return;
  look_in(location, dirs.dir.get(), nullptr, nullptr);
}

AdXmlData* look_and_load(const Location& location) {
  LocationDirs dirs = open_location(location, false);
  if (!dirs.ok()) return nullptr;
  const int dir = dirs.dir.get();
  std::vector<std::string> names;
  if (!platform::list_dir(dir, kSweepMaxNames, &names)) {
    look_in(location, dir, nullptr, nullptr);
    return cached_ad_in(location, dir, false, nullptr);
  }
  RecordRead record;
  if (!look_in(location, dir, &names, &record)) {
    return cached_ad_in(location, dir, false, nullptr);
  }
  // Nothing changed: no pending record (the look would have taken it), and
  // the installed record as the sweep read it.
  return cached_ad_in(location, dir, true, &record);
}

uint64_t sweep_location(const Location& location) {
  LocationDirs dirs = open_location(location, false);
  if (!dirs.ok()) return 0;
  return sweep_dirs(location, dirs.dir.get());
}

std::string prepare_download(const Location& location, const std::string& ext) {
  if (!valid_extension(ext)) return std::string();
  LocationDirs dirs = open_location(location, true);
  if (!dirs.ok()) {
    AD_LOGW("cache: the location's folder cannot be had");
    return std::string();
  }
  const uint64_t seen = sweep_dirs(location, dirs.dir.get());
  const std::string name = location.adlcode + "-" + std::to_string(next_n(seen)) + ext;
  if (!platform::remove_at(dirs.dir.get(), name.c_str())) return std::string();
  {
    util::MutexLock lock(locks::cache_store);
    g_state.downloads[location.dir] = name;
  }
  return location.dir + "/" + name;
}

namespace {

// The unique media name of a full path of the location, or "".
std::string unique_name_of(const Location& location, const std::string& path) {
  const std::string prefix = location.dir + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
    return std::string();
  }
  const std::string name = path.substr(prefix.size());
  return is_media_name(location, name, false) ? name : std::string();
}

// Syncs the complete media file name of dir; false when it is not a
// regular file or cannot be synced.
bool sync_media(int dir, const std::string& name) {
  UniqueFd fd = platform::open_file_at(dir, name.c_str());
  if (!fd.ok() || !platform::sync_data(fd.get())) {
    AD_LOGW("cache: the downloaded media file cannot be synced");
    return false;
  }
  return true;
}

}  // namespace

bool install_media(const Location& location, const std::string& media_path,
                   const AdXmlData& ad) {
  const std::string name = unique_name_of(location, media_path);
  if (name.empty()) return false;
  LocationDirs dirs = open_location(location, false);
  bool ok = dirs.ok();
  if (ok) {
    const int dir = dirs.dir.get();
    const std::string replaced = media_file_of(location, dir, kRecord);
    ok = sync_media(dir, name) &&
         switch_record(dir, kRecordTemp, kRecord, record_for(ad, media_path));
    if (ok) {
      platform::remove_at(dir, kPendingRecord);
      spare(location, replaced != name ? replaced : std::string());
    }
  }
  // Not installed: a view may have been given the file already.
  if (!ok) spare(location, name);
  return ok;
}

bool keep_pending(const Location& location, const std::string& media_path,
                  const AdXmlData& ad) {
  const std::string name = unique_name_of(location, media_path);
  if (name.empty()) return false;
  LocationDirs dirs = open_location(location, false);
  if (!dirs.ok()) return false;
  const int dir = dirs.dir.get();
  return sync_media(dir, name) &&
         switch_record(dir, kPendingTemp, kPendingRecord, record_for(ad, media_path));
}

bool store_text_ad(const Location& location, const AdXmlData& ad) {
  LocationDirs dirs = open_location(location, true);
  if (!dirs.ok()) return false;
  const int dir = dirs.dir.get();
  const std::string replaced = media_file_of(location, dir, kRecord);
  if (!switch_record(dir, kRecordTemp, kRecord, record_for(ad, std::string()))) return false;
  platform::remove_at(dir, kPendingRecord);
  spare(location, replaced);
  return true;
}

std::string adopt_media_file(const Location& location, const std::string& name) {
  if (is_media_name(location, name, false)) return name;
  // Only a pending file of the older form: an installed one may be shown.
  const size_t suffix = sizeof(kLegacyPendingSuffix) - 1;
  if (name.size() <= suffix ||
      name.compare(name.size() - suffix, suffix, kLegacyPendingSuffix) != 0) {
    return std::string();
  }
  const std::string older = name.substr(0, name.size() - suffix);
  if (!is_media_name(location, older, true)) return std::string();
  LocationDirs dirs = open_location(location, false);
  if (!dirs.ok() || !platform::is_regular_at(dirs.dir.get(), name.c_str())) return std::string();
  const std::string ext = older.substr(location.adlcode.size());
  const std::string unique = location.adlcode + "-" + std::to_string(next_n(0)) + ext;
  if (!platform::rename_at(dirs.dir.get(), name.c_str(), unique.c_str())) return std::string();
  return unique;
}

bool validator_value_ok(const std::string& value) {
  if (value.empty() || value.size() > 255) return false;
  if (value.front() == ' ' || value.back() == ' ') return false;
  for (const char c : value) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7e) return false;
  }
  return true;
}

namespace {

// The media name of the record file record_name of dir (either form), or "".
std::string named_media(const Location& location, int dir, const char* record_name) {
  AdCacheData record;
  bool whole = false;
  if (!read_record(dir, record_name, &record, &whole) || !whole) return std::string();
  return media_name_of(location, record);
}

bool live_in(const Location& location, int dir, const std::string& name) {
  if (!is_media_name(location, name, false)) return false;
  if (named_media(location, dir, kRecord) != name &&
      named_media(location, dir, kPendingRecord) != name) {
    return false;
  }
  return platform::is_regular_at(dir, name.c_str());
}

}  // namespace

bool validator_for(const Location& location, const std::string& url, MediaValidator* out) {
  LocationDirs dirs = open_location(location, false);
  if (!dirs.ok()) return false;
  const int dir = dirs.dir.get();
  MediaValidator v;
  if (!read_validator(dir, &v) || v.url != url) return false;
  if (!live_in(location, dir, v.media_name)) return false;
  *out = v;
  return true;
}

bool keep_validator(const Location& location, const MediaValidator& v) {
  if (!is_media_name(location, v.media_name, false) || v.url.empty() || !v.any()) return false;
  if (v.url.find('\n') != std::string::npos) return false;
  if (!v.etag.empty() && !validator_value_ok(v.etag)) return false;
  if (!v.last_modified.empty() && !validator_value_ok(v.last_modified)) return false;
  const std::string text =
      v.media_name + "\n" + v.url + "\n" + v.etag + "\n" + v.last_modified + "\n";
  if (text.size() > kValidatorMax) return false;
  LocationDirs dirs = open_location(location, false);
  if (!dirs.ok()) return false;
  const int dir = dirs.dir.get();
  // No sync: a validator lost in a crash only costs a full download, and a
  // torn one is refused as it is read.
  UniqueFd fd = platform::create_file_at(dir, kValidatorTemp);
  if (!fd.ok()) return false;
  bool ok = platform::write_all(fd.get(), text.data(), text.size());
  fd.reset();
  if (ok) ok = rename_over(dir, kValidatorTemp, kValidator);
  if (!ok) platform::remove_at(dir, kValidatorTemp);
  return ok;
}

bool media_is_live(const Location& location, const std::string& media_path) {
  const std::string name = unique_name_of(location, media_path);
  if (name.empty()) return false;
  LocationDirs dirs = open_location(location, false);
  return dirs.ok() && live_in(location, dirs.dir.get(), name);
}

bool begin_download(const std::string& location_dir) {
  util::MutexLock lock(locks::cache_store);
  return g_state.downloads.emplace(location_dir, std::string()).second;
}

void end_download(const std::string& location_dir) {
  util::MutexLock lock(locks::cache_store);
  g_state.downloads.erase(location_dir);
}

}  // namespace engine
}  // namespace toviad
