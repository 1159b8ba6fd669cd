// A parsed answer decided on: refused (the cached ad for a waiting view), a
// text ad shown and stored, or a media ad whose download starts.
#include "engine/answer_decision.h"

#include <errno.h>

#include <cstring>
#include <memory>

#include "ad_engine.h"
#include "engine/delivery.h"
#include "engine/disk_worker.h"
#include "engine/engine_log.h"
#include "engine/media_download.h"
#include "engine/registries.h"
#include "util/ad_log.h"
#include "util/result_words.h"

namespace toviad {
namespace engine {

namespace {

constexpr int32_t kTextAd = 1;

bool is_media_category(int32_t category) {
  return category == 0 || category == 2 || category == 3;
}

// Falls back to the cache for a waiting view and frees the record.
void refuse(RequestRef request, AdXmlData* record, AnswerFor answer_for, const char* why) {
  AD_LOGE("engine: location %.64s: answer refused: %s", log_location(*request), why);
  AD_xml_free_data(record);
  if (answer_for == AnswerFor::WaitingView) deliver_cached(*request);
}

void text_ad(RequestRef request, AdXmlData* record, AnswerFor answer_for)
    EXCLUDES(request->deliver_lock) {
  {
    ClaimedEntry entry = claim_entry_of(request.get());
    util::MutexLock lock(request->deliver_lock);
    if (answer_for == AnswerFor::WaitingView) show_ad_locked(*request, *record, 0);
  }
  if (!request->placed) {
    AD_xml_free_data(record);
    return;
  }
  const Location location = request->location;
  // An ad record owned by the disk job (std::function needs a copyable job).
  std::shared_ptr<AdXmlData> held(record, &AD_xml_free_data);
  post_disk_job([location, held]() {
    errno = 0;
    if (!store_text_ad(location, *held)) {
      const int err = errno;
      AD_LOGE("engine: location %.64s: the text ad cannot be kept in %s: %s",
              location.adlcode.c_str(), location.dir.c_str(),
              err != 0 ? util::errno_words(err) : "the record cannot be written");
    }
  });
}

}  // namespace

void start_ad_data(RequestRef request, AdXmlData* record, AnswerFor answer_for) {
  const bool waiting = answer_for == AnswerFor::WaitingView;
  if (record->result != nullptr && (record->filePath != nullptr || record->category == kTextAd)) {
    if (waiting && std::strcmp(record->result, "true") != 0) {
      refuse(std::move(request), record, answer_for, "result is not true");
      return;
    }
  } else if (waiting) {
    refuse(std::move(request), record, answer_for, "no result, or a media ad without a file");
    return;
  } else if (record->category != kTextAd) {
    AD_xml_free_data(record);
    return;
  }
  if (record->category == kTextAd) {
    text_ad(std::move(request), record, answer_for);
  } else if (is_media_category(record->category)) {
    start_media_download(std::move(request), record, answer_for);
  } else {
    // Not an ad this client can show: a waiting view hears from the timer.
    AD_LOGE("engine: location %.64s: answer of category %d ignored", log_location(*request),
            static_cast<int>(record->category));
    AD_xml_free_data(record);
  }
}

}  // namespace engine
}  // namespace toviad

extern "C" void AD_Start_get_ad_data(AdXmlData* record, jobject view, int32_t cache_flag,
                                     char* adlcode, char* tovicode) {
  using namespace toviad::engine;
  RequestRef request = RequestRef::make(adlcode, tovicode, view);
  if (record == nullptr) return;
  start_ad_data(std::move(request), record, answer_for_flag(cache_flag));
}
