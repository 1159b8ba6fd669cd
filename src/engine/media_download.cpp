// A media ad's download: the location's folders, a sweep and the
// download's own name on the disk worker, the download (conditional when
// the cached media file came from the same URL with a validator), and its
// end: the view first, then the file installed or kept as the pending
// replacement; and the exported door of a caller's own download.
#include "engine/media_download.h"

#include <errno.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "ad_engine.h"
#include "ad_http.h"
#include "ad_util.h"
#include "engine/ad_record_codec.h"
#include "engine/ad_request.h"
#include "engine/cache_store.h"
#include "engine/delivery.h"
#include "engine/disk_worker.h"
#include "engine/engine_log.h"
#include "engine/registries.h"
#include "engine/tracking.h"
#include "util/ad_log.h"
#include "util/result_words.h"

namespace toviad {
namespace engine {

namespace {

constexpr int32_t kMediaRequest = 1;

void on_media_download(AdHttpResult* result);

// An ad record owned by a disk job (std::function needs a copyable job).
using HeldRecord = std::shared_ptr<AdXmlData>;
HeldRecord hold_record(AdXmlData* record) { return HeldRecord(record, &AD_xml_free_data); }
// One that is handed on from the job (freed with the job when it never runs).
using OwnedRecord = std::unique_ptr<AdXmlData, void (*)(AdXmlData*)>;

// The download could not be started.
void download_not_started(RequestRef request, AdXmlData* record, AnswerFor answer_for,
                          const char* why) {
  AD_LOGE("engine: location %.64s: no media download: %s", log_location(*request), why);
  AD_xml_free_data(record);
  if (answer_for == AnswerFor::WaitingView) deliver_cached(*request);
}

// The conditional header lines for a cached media file's validator.
std::string conditional_lines(const MediaValidator& v) {
  std::string lines;
  if (!v.etag.empty()) lines += "If-None-Match: " + v.etag + "\r\n";
  if (!v.last_modified.empty()) lines += "If-Modified-Since: " + v.last_modified + "\r\n";
  return lines;
}

// Places the media download of a prepared path (the location's download
// slot held): conditionally when reuse names the cached media file whose
// validator is given. The record goes with the request; false when it was
// refused (the record and the slot are the caller's again), with the
// client's code in *refused when refused is not null.
bool place_download(const RequestRef& request, AdXmlData* record, AnswerFor answer_for,
                    const Location& location, const std::string& path, const std::string& url,
                    const std::string& reuse, const MediaValidator& v,
                    int32_t* refused = nullptr) {
  request->download_key = location.dir;
  request->media_path = path;
  request->reuse_media = reuse;
  request->record = record;
  const std::string extra = reuse.empty() ? std::string() : conditional_lines(v);
  const int32_t rc = send_for_request(url, request, kMediaRequest, answer_for, path.c_str(),
                                      &on_media_download, extra);
  if (rc >= 0) return true;
  if (refused != nullptr) *refused = rc;
  request->record = nullptr;
  request->download_key.clear();
  request->reuse_media.clear();
  return false;
}

// On the disk worker: the location's folders, a sweep, the download's own
// name, then the download itself (conditional when the cached media file
// came from the same URL with a validator).
void start_download(RequestRef request, AdXmlData* record, AnswerFor answer_for,
                    const Location& location, const std::string& ext, const std::string& url) {
  errno = 0;
  const std::string path = prepare_download(location, ext);
  if (path.empty()) {
    const int err = errno;
    end_download(location.dir);
    char why[120];
    std::snprintf(why, sizeof(why), "no file for the download (%s)",
                  err != 0 ? util::errno_words(err) : "the cache folder cannot be used");
    download_not_started(std::move(request), record, answer_for, why);
    return;
  }
  MediaValidator v;
  std::string reuse;
  if (validator_for(location, url, &v)) reuse = location.dir + "/" + v.media_name;
  int32_t rc = 0;
  if (!place_download(request, record, answer_for, location, path, url, reuse, v, &rc)) {
    // No callback will come: the record and the download slot are ours again.
    end_download(location.dir);
    char why[200];
    std::snprintf(why, sizeof(why), "it could not be placed: %s", describe_failure(rc).text);
    download_not_started(std::move(request), record, answer_for, why);
  }
}

// The value of header name (lower case, with its colon) in a NUL-terminated
// header block, trimmed; "" when absent.
std::string header_value(const char* head, const char* name) {
  if (head == nullptr) return std::string();
  const size_t n = std::strlen(name);
  for (const char* line = head; *line != '\0';) {
    const char* eol = std::strchr(line, '\n');
    const char* end = eol != nullptr ? eol : line + std::strlen(line);
    if (static_cast<size_t>(end - line) > n && strncasecmp(line, name, n) == 0) {
      const char* b = line + n;
      const char* e = end;
      while (b < e && (*b == ' ' || *b == '\t')) ++b;
      while (e > b && (e[-1] == '\r' || e[-1] == ' ' || e[-1] == '\t')) --e;
      return std::string(b, e);
    }
    if (eol == nullptr) break;
    line = eol + 1;
  }
  return std::string();
}

// The validator of a complete media download's answer (any() false when
// it had none fit to send back).
MediaValidator validator_of(const AdHttpResult& result, const std::string& url,
                            const std::string& path) {
  MediaValidator v;
  if (result.status_code != 200) return v;
  v.url = url;
  const size_t slash = path.rfind('/');
  v.media_name = slash == std::string::npos ? path : path.substr(slash + 1);
  v.etag = header_value(result.rsp_header, "etag:");
  v.last_modified = header_value(result.rsp_header, "last-modified:");
  if (!validator_value_ok(v.etag)) v.etag.clear();
  if (!validator_value_ok(v.last_modified)) v.last_modified.clear();
  return v;
}

}  // namespace

void start_media_download(RequestRef request, AdXmlData* record, AnswerFor answer_for) {
  if (!request->placed) {
    download_not_started(std::move(request), record, answer_for, "the codes name no location");
    return;
  }
  const Location location = request->location;
  if (!begin_download(location.dir)) {
    download_not_started(std::move(request), record, answer_for,
                         "another download of the location runs");
    return;
  }
  const std::string url = record->filePath;
  const std::string ext = media_extension(record->filePath, record->category);
  auto held = std::make_shared<RequestRef>(std::move(request));
  post_disk_job([held, record, answer_for, location, ext, url]() {
    start_download(std::move(*held), record, answer_for, location, ext, url);
  });
}

namespace {

// On the disk worker: the media ad with its file at path becomes the
// location's ad (install) or its pending replacement; false, logged, when
// it cannot. what names the ad in the log ("downloaded", "reused media").
bool store_media_ad(const Location& location, const std::string& path, const AdXmlData& record,
                    bool install, const char* what) {
  const bool ok = install ? install_media(location, path, record)
                          : keep_pending(location, path, record);
  if (!ok) {
    AD_LOGE("engine: location %.64s: the %s ad cannot be %s in %s", location.adlcode.c_str(),
            what, install ? "installed" : "kept for later", location.dir.c_str());
  }
  return ok;
}

// On the disk worker: a complete download becomes the location's ad (or
// its pending replacement); a download slot the request held stays until
// then, so that no sweep takes the file first.
void settle_download(const Location& location, const std::string& path, HeldRecord record,
                     bool install, bool holds_slot, const MediaValidator& v) {
  post_disk_job([location, path, record, install, holds_slot, v]() {
    const bool ok = store_media_ad(location, path, *record, install, "downloaded");
    if (ok && v.any() && !keep_validator(location, v)) {
      AD_LOGW("engine: a media file's validator could not be kept");
    }
    if (holds_slot) end_download(location.dir);
  });
}

// An ad record owned by a disk job that may hand it on.
struct RecordBox {
  explicit RecordBox(AdXmlData* r) : record(r) {}
  ~RecordBox() { AD_xml_free_data(record); }
  RecordBox(const RecordBox&) = delete;
  RecordBox& operator=(const RecordBox&) = delete;
  AdXmlData* record;
};

// Shows record to the request's waiting view with the media file at path in
// place of the server's URL. When no copy of the path can be had, the view
// gets the cached ad instead: at once on the disk worker, else through it.
void show_with_media_file(const RequestRef& request, AdXmlData& record, const std::string& path,
                          bool on_disk_worker) EXCLUDES(request->deliver_lock) {
  char* local = copy_text(path.c_str());
  util::MutexLock lock(request->deliver_lock);
  if (local != nullptr) {
    ad_free(record.filePath);
    record.filePath = local;
    show_ad_locked(*request, record, 0);
  } else if (on_disk_worker) {
    show_cached_locked(*request);
  } else {
    show_cached_later(request.share());
  }
}

// On the disk worker: the server says the cached media file reuse is the
// answer's media. Checked and used in one job, so that no sweep comes
// between: the ad is shown with that file (a view waiting), and switched
// in as a download's would be. When the file is no longer the cache's, the
// media is downloaded plainly to the prepared path instead.
void reuse_media(RequestRef request, AdXmlData* record, AnswerFor answer_for,
                 const std::string& path, const std::string& reuse) {
  auto box = std::make_shared<RecordBox>(record);
  auto owner = std::make_shared<RequestRef>(std::move(request));
  post_disk_job([owner, box, answer_for, path, reuse]() {
    const RequestRef& request = *owner;
    const Location& location = request->location;
    AdXmlData* held = box->record;
    if (!media_is_live(location, reuse)) {
      AD_LOGD("engine: the media file to reuse is gone; downloaded again");
      // The download's name is still the location's running download.
      const std::string url = held->filePath;
      box->record = nullptr;
      if (place_download(request, held, answer_for, location, path, url, std::string(),
                         MediaValidator())) {
        return;
      }
      box->record = held;
      end_download(location.dir);
      if (answer_for == AnswerFor::WaitingView) deliver_cached(*request, IfGone::ShowNothing);
      return;
    }
    ClaimedEntry entry = claim_entry_of(request.get());
    const bool install = answer_for == AnswerFor::CacheRefresh || static_cast<bool>(entry);
    if (entry) show_with_media_file(request, *held, reuse, true);
    store_media_ad(location, reuse, *held, install, "reused media");
    end_download(location.dir);
  });
}

// The end of a media download of the request, whichever door it came in
// by: code is the client's result; path, when code is AD_HTTP_OK, the
// complete file under a unique media name of the request's location;
// waiting tells that the request's cache-timer entry was taken out for this
// end (its view hears the ad, or the cached ad). slot is the location whose
// download the request holds ("" for none), given up when the file is kept
// or the download failed. Takes over the record. True when the file was
// taken on (the view shown first, then installed or kept as pending). v,
// when it holds a validator, is kept beside the media once it is installed.
bool media_downloaded(RequestRef request, AdXmlData* record, int32_t code, AnswerFor answer_for,
                      bool waiting, const std::string& path, const std::string& slot,
                      const MediaValidator& v = MediaValidator())
    EXCLUDES(request->deliver_lock) {
  if (code != AD_HTTP_OK || record == nullptr || !request->placed) {
    // A failed download's code was logged by its door.
    if (code == AD_HTTP_OK) {
      AD_LOGE("engine: location %.64s: the downloaded ad has lost its record or location",
              log_location(*request));
    }
    AD_xml_free_data(record);
    if (code != AD_HTTP_UNINIT_ERR && answer_for == AnswerFor::WaitingView && waiting) {
      show_cached_later(std::move(request));
    }
    if (!slot.empty()) end_download(slot);
    return false;
  }
  if (waiting) {
    // The view first: the file is complete under its final name, which
    // nothing ever writes again.
    show_with_media_file(request, *record, path, false);
  }
  settle_download(request->location, path, hold_record(record),
                  answer_for == AnswerFor::CacheRefresh || waiting, !slot.empty(), v);
  return true;
}

void on_media_download(AdHttpResult* result) {
  if (result == nullptr) return;
  RequestRef request = RequestRef::adopt(static_cast<RequestCtx*>(result->pXml));
  if (!request) return;
  AdXmlData* record = request->record;
  request->record = nullptr;
  // The download slot goes with the file to the disk worker, or ends there.
  const std::string slot = request->download_key;
  request->download_key.clear();
  const std::string path = request->media_path;
  const std::string reuse = request->reuse_media;
  request->reuse_media.clear();
  const AnswerFor answer_for = answer_for_flag(result->cache_flag);
  if (result->result == AD_HTTP_OK && result->status_code == 304 && !reuse.empty() &&
      record != nullptr && request->placed) {
    // Not modified: no file was made at path; the cached one serves, and
    // the download slot ends with that disk job.
    reuse_media(std::move(request), record, answer_for, path, reuse);
    ToviAd_CancelHttpRequest(result->http_id);
    drain_reports(result->result);
    return;
  }
  // The client removed the partial file of a failed download.
  if (result->result == AD_HTTP_UNINIT_ERR) {
    AD_LOGI("engine: location %.64s: media download ended by the shut-down",
            log_location(*request));
  } else if (result->result != AD_HTTP_OK) {
    AD_LOGE("engine: location %.64s: media download failed: %s", log_location(*request),
            describe_failure(result->result, result->status_code).text);
  }
  // The answer's validator, kept beside the media once it is installed
  // (the record still names the media's URL here).
  const MediaValidator v =
      result->result == AD_HTTP_OK && record != nullptr
          ? validator_of(*result, record->filePath != nullptr ? record->filePath : "", path)
          : MediaValidator();
  const bool waiting = static_cast<bool>(claim_entry_of(request.get()));
  if (media_downloaded(std::move(request), record, result->result, answer_for, waiting, path,
                       slot, v)) {
    ToviAd_CancelHttpRequest(result->http_id);
  }
  drain_reports(result->result);
}

}  // namespace

}  // namespace engine
}  // namespace toviad

using namespace toviad::engine;

extern "C" {

char* ad_fromend_strstr(const char* text, int byte) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  return const_cast<char*>(std::strrchr(text, static_cast<char>(byte)));
}

void AD_HTTP_Get_file_rsp(AdHttpResult* result) {
  if (result == nullptr) return;
  // A caller's own result record: pXml is the ad record, the codes and the
  // view are the request's, fullpath the complete media file in the
  // location's folder (a unique media name, or the older {adlcode}{ext}.bak).
  // The codes stay the caller's; an entry with these very strings is the
  // request's (taken out now, while they are valid).
  auto* record = static_cast<AdXmlData*>(result->pXml);
  result->pXml = nullptr;
  RequestRef request = RequestRef::make(copy_text(result->adlcode),
                                          copy_text(result->tovicode),
                                          static_cast<jobject>(result->req_object));
  const bool waiting = static_cast<bool>(claim_entry_by_codes(result->adlcode, result->tovicode));
  const AnswerFor answer_for = answer_for_flag(result->cache_flag);
  const Location location = request->location;
  const std::string path = result->fullpath != nullptr ? result->fullpath : "";
  if (result->result != AD_HTTP_OK || record == nullptr || !request->placed ||
      path.size() <= location.dir.size() + 1 ||
      path.compare(0, location.dir.size() + 1, location.dir + "/") != 0) {
    // Not a file of the location: a failed download.
    const int32_t code = result->result != AD_HTTP_OK ? result->result : AD_HTTP_FILE_ERR;
    if (code == AD_HTTP_UNINIT_ERR) {
      AD_LOGI("engine: location %.64s: media download ended by the shut-down",
              log_location(*request));
    } else if (result->result != AD_HTTP_OK) {
      AD_LOGE("engine: location %.64s: media download failed: %s", log_location(*request),
              describe_failure(result->result, result->status_code).text);
    } else {
      AD_LOGE("engine: location %.64s: the caller's media file is not one of its location",
              log_location(*request));
    }
    media_downloaded(std::move(request), record, code, answer_for, waiting, path, std::string());
    return;
  }
  ToviAd_CancelHttpRequest(result->http_id);
  // On the disk worker: the file gets its unique name, then it goes the
  // internal download's way; a file that cannot be adopted is a failed
  // download, and the sweep takes it.
  const std::string name = path.substr(location.dir.size() + 1);
  auto owner = std::make_shared<RequestRef>(std::move(request));
  auto held = std::make_shared<OwnedRecord>(record, &AD_xml_free_data);
  post_disk_job([location, name, owner, held, answer_for, waiting]() {
    const std::string unique = adopt_media_file(location, name);
    AdXmlData* own = held->release();
    if (unique.empty()) {
      AD_LOGE("engine: location %.64s: the caller's media file cannot be taken on",
              location.adlcode.c_str());
      media_downloaded(std::move(*owner), own, AD_HTTP_FILE_ERR, answer_for, waiting,
                       std::string(), std::string());
      sweep_location(location);
      return;
    }
    media_downloaded(std::move(*owner), own, AD_HTTP_OK, answer_for, waiting,
                     location.dir + "/" + unique, std::string());
  });
}

}  // extern "C"
