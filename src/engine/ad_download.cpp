// A parsed answer decided on: refused (cached ad), a text ad shown and
// stored, or a media ad whose file is downloaded and then installed and
// shown, installed silently, or kept as the pending replacement; and the
// cache timer that shows the cached ad when the answer is late.
#include <errno.h>

#include <cstdio>
#include <cstring>

#include "ad_engine.h"
#include "ad_http.h"
#include "ad_storage.h"
#include "ad_timer.h"
#include "ad_util.h"
#include "engine/ad_record_codec.h"
#include "engine/cache_store.h"
#include "engine/engine_flow.h"
#include "engine/engine_log.h"
#include "util/result_words.h"
#include "engine/tracking.h"
#include "util/ad_log.h"

namespace toviad {
namespace engine {

namespace {

// Takes a parsed ad record from decision to display. start_ad_data sends it to refusal, text_ad or
// media_ad, and media_ad parks the record in the request until on_media_download collects it. The
// answer path and the cache timer compete for the request's cache-timer entry: claiming it decides
// who handles the waiting view, and showing happens under the request's deliver_lock. A cache_flag
// of 0 means a view waits, and 1 installs a download without needing an entry. A download slot
// taken with begin_download must be given back with end_download. The extern "C" functions run
// similar steps for callers that keep their own result records or timer contexts.
constexpr int32_t kTextAd = 1;
// Passed to send_for_request as the request kind; it equals kTextAd in value only and is not a
// category.
constexpr int32_t kMediaRequest = 1;

// Category 1 is the text ad and is tested separately; start_ad_data drops a category that is
// neither.
bool is_media_category(int32_t category) {
  return category == 0 || category == 2 || category == 3;
}

// Falls back to the cache for a waiting view and frees the record.
void refuse(RequestRef request, AdXmlData* record, int32_t cache_flag, const char* why) {
  AD_LOGE("engine: location %.64s: answer refused: %s", log_location(*request), why);
  AD_xml_free_data(record);
  if (cache_flag == 0) deliver_cached(*request);
}

// Shows first and stores afterwards, so a failed write costs only the stored copy. The inner block
// ends before the file work: the lock is released first, then the claimed entry is disposed of.
void text_ad(RequestRef request, AdXmlData* record, int32_t cache_flag) {
  {
    ClaimedEntry entry = claim_entry_of(request.get());
    std::lock_guard<std::mutex> lock(request->deliver_lock);
    if (cache_flag == 0) show_ad_locked(*request, *record, 0);
  }
  Location location;
  if (location_of(request->tovicode, request->adlcode, &location)) {
    make_location_dirs(location);
    // Cleared so that a nonzero value after a failed store comes from that store; zero selects the
    // general wording in the log.
    errno = 0;
    if (!store_text_ad(location, *record)) {
      // Copied at once, because the calls made for the log line may change errno.
      const int err = errno;
      AD_LOGE("engine: location %.64s: the text ad cannot be kept in %s: %s",
              log_location(*request), location.dir.c_str(),
              err != 0 ? util::errno_words(err) : "the record cannot be written");
    }
  }
  AD_xml_free_data(record);
}

// The download could not be started.
void download_not_started(RequestRef request, AdXmlData* record, int32_t cache_flag,
                          const char* why) {
  AD_LOGE("engine: location %.64s: no media download: %s", log_location(*request), why);
  AD_xml_free_data(record);
  if (cache_flag == 0) deliver_cached(*request);
  clear_release_mark(*request);
}

// Owns the record until send_for_request accepts the request; from then on on_media_download frees
// it. The checks that can fail without a slot come before begin_download, so their early returns
// have nothing to give back.
void media_ad(RequestRef request, AdXmlData* record, int32_t cache_flag) {
  Location location;
  if (!location_of(request->tovicode, request->adlcode, &location)) {
    download_not_started(std::move(request), record, cache_flag, "the codes name no location");
    return;
  }
  // Not null here: start_ad_data lets a record that is not a text ad through only with a filePath.
  const std::string url = record->filePath;
  const std::string final_path =
      location.media_path(media_extension(record->filePath, record->category));
  const std::string download = download_path_for(final_path);
  if (!media_path_is_usable(location, final_path)) {
    download_not_started(std::move(request), record, cache_flag,
                         "the media file would take the name of a record file");
    return;
  }
  // The slot is taken before any file is touched, so the deletion of the partial file below cannot
  // hit a download of this location that still runs.
  if (!begin_download(location.dir)) {
    download_not_started(std::move(request), record, cache_flag,
                         "another download of the location runs");
    return;
  }
  make_location_dirs(location);
  finish_interrupted_changes(location);
  ad_delete_file(download.c_str());  // a partial file of an earlier process
  // The completion reads the slot key, the target path and the record from the request, so they
  // are set before it is sent.
  request->download_key = location.dir;
  request->media_path = final_path;
  request->record = record;
  const int32_t rc =
      send_for_request(url, request, kMediaRequest, cache_flag, download.c_str(),
                       &on_media_download);
  if (rc < 0) {
    // No callback will come: the record and the download slot are ours again.
    request->record = nullptr;
    end_download(location.dir);
    request->download_key.clear();
    char why[200];
    std::snprintf(why, sizeof(why), "it could not be placed: %s", describe_failure(rc).text);
    download_not_started(std::move(request), record, cache_flag, why);
  }
}

}  // namespace

// Takes over the record, which must not be null; each branch frees it or passes it on. For a
// waiting view the result must be exactly "true". Without one the result text is not compared, and
// a text ad goes on even if result is missing, while a media ad needs both result and filePath.
void start_ad_data(RequestRef request, AdXmlData* record, int32_t cache_flag) {
  const bool waiting = cache_flag == 0;
  if (record->result != nullptr && (record->filePath != nullptr || record->category == kTextAd)) {
    if (waiting && std::strcmp(record->result, "true") != 0) {
      refuse(std::move(request), record, cache_flag, "result is not true");
      return;
    }
  } else if (waiting) {
    refuse(std::move(request), record, cache_flag, "no result, or a media ad without a file");
    return;
  } else if (record->category != kTextAd) {
    AD_xml_free_data(record);
    return;
  }
  if (record->category == kTextAd) {
    text_ad(std::move(request), record, cache_flag);
  } else if (is_media_category(record->category)) {
    media_ad(std::move(request), record, cache_flag);
  } else {
    // Not an ad this client can show: a waiting view hears from the timer.
    AD_LOGE("engine: location %.64s: answer of category %d ignored", log_location(*request),
            static_cast<int>(record->category));
    AD_xml_free_data(record);
  }
}

// Ends what media_ad began. A good download has three outcomes: installed, and also shown if the
// entry was claimed; kept pending if a waiting view's entry is already gone; or deleted if the
// location or the record is missing.
void on_media_download(AdHttpResult* result) {
  if (result == nullptr) return;
  RequestRef request = RequestRef::adopt(static_cast<RequestCtx*>(result->pXml));
  if (!request) return;
  AdXmlData* record = request->record;
  // Detached from the request, so this function alone frees the record.
  request->record = nullptr;
  const int32_t cache_flag = result->cache_flag;
  const std::string final_path = request->media_path;
  const std::string download = download_path_for(final_path);

  if (result->result != AD_HTTP_OK) {
    if (result->result == AD_HTTP_UNINIT_ERR) {
      AD_LOGI("engine: location %.64s: media download ended by the shut-down",
              log_location(*request));
    } else {
      AD_LOGE("engine: location %.64s: media download failed: %s", log_location(*request),
              describe_failure(result->result, result->status_code).text);
    }
    AD_xml_free_data(record);
    // Claimed on a shut-down too, so the entry is disposed of even though nothing is shown.
    // Without an entry, the waiting view is no longer this path's to serve.
    ClaimedEntry entry = claim_entry_of(request.get());
    if (result->result != AD_HTTP_UNINIT_ERR && cache_flag == 0 && entry) {
      std::lock_guard<std::mutex> lock(request->deliver_lock);
      show_cached_locked(*request);
    }
  } else {
    Location location;
    const bool placed = location_of(request->tovicode, request->adlcode, &location);
    ClaimedEntry entry = claim_entry_of(request.get());
    // With cache_flag 0 and no entry, for example after the timer has shown the cached ad, this is
    // false and the file becomes the pending replacement instead.
    if (placed && (cache_flag == 1 || entry)) {
      const bool installed = record != nullptr &&
                             install_media(location, download, final_path, *record);
      if (!installed) {
        AD_LOGE("engine: location %.64s: the downloaded ad cannot be installed in %s",
                log_location(*request), location.dir.c_str());
        ad_delete_file(download.c_str());
      }
      if (entry) {
        std::lock_guard<std::mutex> lock(request->deliver_lock);
        if (installed) {
          // The view gets the installed file's path in place of the download URL. The copy is made
          // before the old text is freed, so on exhausted memory the record stays intact and the
          // cached ad is shown.
          char* local = copy_text(final_path.c_str());
          if (local != nullptr) {
            ad_free(record->filePath);
            record->filePath = local;
            show_ad_locked(*request, *record, 0);
          } else {
            show_cached_locked(*request);
          }
        } else {
          show_cached_locked(*request);
        }
      }
    } else if (placed && record != nullptr) {
      if (!keep_pending(location, download, final_path, *record)) {
        AD_LOGE("engine: location %.64s: the downloaded ad cannot be kept for later in %s",
                log_location(*request), location.dir.c_str());
        ad_delete_file(download.c_str());
      }
    } else {
      ad_delete_file(download.c_str());
    }
    AD_xml_free_data(record);
    ToviAd_CancelHttpRequest(result->http_id);
  }
  // The slot is held until the file has been installed, kept or deleted; freeing it earlier would
  // let a new download of the location work on the same files.
  end_download(request->download_key);
  request->download_key.clear();
  clear_release_mark(*request);
  drain_reports(result->result);
}

}  // namespace engine
}  // namespace toviad

using namespace toviad::engine;

extern "C" {

// Finds the last occurrence of a byte: for "a/b/c" and '/' it returns a pointer to "/c". The
// result points into text itself, so it lives only as long as text and may be written through only
// if that buffer is writable.
char* ad_fromend_strstr(const char* text, int byte) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  return const_cast<char*>(std::strrchr(text, static_cast<char>(byte)));
}

// Entry point for callers that already hold a record; the record passes to start_ad_data, and the
// caller must not use it afterwards.
void AD_Start_get_ad_data(AdXmlData* record, jobject view, int32_t cache_flag, char* adlcode,
                          char* tovicode) {
  RequestRef request = RequestRef::make(adlcode, tovicode, view);
  if (record == nullptr) return;
  start_ad_data(std::move(request), record, cache_flag);
}

void AD_HTTP_Get_file_rsp(AdHttpResult* result) {
  if (result == nullptr) return;
  // A caller's own result record: pXml is the ad record, the codes and the
  // view are the request's, fullpath the download under its ".bak" name.
  auto* record = static_cast<AdXmlData*>(result->pXml);
  result->pXml = nullptr;
  RequestRef request = RequestRef::make(copy_text(result->adlcode),
                                          copy_text(result->tovicode),
                                          static_cast<jobject>(result->req_object));
  // Looked up with the caller's own strings, while the request above holds copies.
  ClaimedEntry entry = claim_entry_by_codes(result->adlcode, result->tovicode);
  if (result->result != AD_HTTP_OK) {
    AD_xml_free_data(record);
    if (result->result != AD_HTTP_UNINIT_ERR && result->cache_flag == 0 && entry) {
      std::lock_guard<std::mutex> lock(request->deliver_lock);
      show_cached_locked(*request);
    }
    clear_release_mark(*request);
    return;
  }
  Location location;
  const char* path = result->fullpath;
  const size_t len = path != nullptr ? std::strlen(path) : 0;
  // The last four characters are taken as the suffix, and len > 4 leaves a nonempty path:
  // "/a/x.png.bak" has 12 characters and gives the final path "/a/x.png" of 8.
  if (record != nullptr && len > 4 &&
      location_of(request->tovicode, request->adlcode, &location) &&
      media_path_is_usable(location, std::string(path, len - 4))) {
    const std::string download(path, len);
    const std::string final_path(path, len - 4);
    // The same choice as in on_media_download: install for a silent request or a claimed entry,
    // otherwise keep the file for later.
    if (result->cache_flag == 1 || entry) {
      if (install_media(location, download, final_path, *record) && entry) {
        char* local = copy_text(final_path.c_str());
        if (local != nullptr) {
          ad_free(record->filePath);
          record->filePath = local;
          std::lock_guard<std::mutex> lock(request->deliver_lock);
          show_ad_locked(*request, *record, 0);
        }
      }
    } else {
      keep_pending(location, download, final_path, *record);
    }
  }
  AD_xml_free_data(record);
  ToviAd_CancelHttpRequest(result->http_id);
  clear_release_mark(*request);
}

// Serves two kinds of context, told apart by is_entry_handle: an entry handle, or a pointer to a
// caller's AdCacheTimerCtx. Either way the cached ad is shown only if the entry can still be
// claimed.
void AD_req_cache_timer_cb(int32_t timer_id, void* context) {
  if (!is_entry_handle(context)) {
    // A caller's own timer context: the request's two code strings.
    ad_delete_timer(timer_id);
    auto* ctx = static_cast<AdCacheTimerCtx*>(context);
    if (ctx == nullptr) return;
    ClaimedEntry entry = claim_entry_by_codes(ctx->adlcode, ctx->tovicode);
    if (!entry) return;
    RequestRef request = entry.owner();
    if (!request) return;
    std::lock_guard<std::mutex> lock(request->deliver_lock);
    show_cached_locked(*request);
    return;
  }
  const auto handle = reinterpret_cast<uintptr_t>(context);
  RequestRef request = request_of_handle(handle);
  if (!request) {
    // Its entry was taken out by the answer path, which deletes this timer.
    return;
  }
  // Declared before the lock so that it is destroyed after it: the entry is disposed of once
  // deliver_lock is free.
  ClaimedEntry entry;
  std::lock_guard<std::mutex> lock(request->deliver_lock);
  // Claimed only under the lock, since the answer path may have taken the entry while this thread
  // waited; the claim is then empty and the timer shows nothing.
  entry = claim_entry_by_handle(handle);
  if (!entry) return;
  // The timer that fired deletes itself, once; the entry's disposal must
  // not delete the id again.
  entry.forget_timer();
  ad_delete_timer(timer_id);
  AD_LOGW("engine: location %.64s: no answer within %d ms; the cached ad is shown",
          log_location(*request), static_cast<int>(request->wait_ms));
  show_cached_locked(*request);
}

}  // extern "C"
