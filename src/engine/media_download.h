// A media ad's file: downloaded under a unique media name of the request's
// location (conditionally, when the cached media file came from the same
// URL with a validator), then shown to a waiting view and installed,
// installed silently for a cache refresh, or kept as the pending
// replacement.
#ifndef TOVIAD_ENGINE_MEDIA_DOWNLOAD_H
#define TOVIAD_ENGINE_MEDIA_DOWNLOAD_H

#include "ad_record.h"
#include "engine/request_ctx.h"
#include "engine/request_decision.h"

namespace toviad {
namespace engine {

// Starts the download of the media ad record (takes it over). A download
// that cannot start gives a waiting view the cached ad.
void start_media_download(RequestRef request, AdXmlData* record, AnswerFor answer_for);

}  // namespace engine
}  // namespace toviad

#endif
