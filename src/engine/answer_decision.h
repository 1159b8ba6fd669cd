// What a parsed answer becomes: refused (the cached ad for a waiting
// view), a text ad shown and stored, or a media ad whose file is
// downloaded (media_download.h).
#ifndef TOVIAD_ENGINE_ANSWER_DECISION_H
#define TOVIAD_ENGINE_ANSWER_DECISION_H

#include "ad_record.h"
#include "engine/request_ctx.h"
#include "engine/request_decision.h"

namespace toviad {
namespace engine {

// Decides on a parsed answer of the request (takes over the record).
void start_ad_data(RequestRef request, AdXmlData* record, AnswerFor answer_for);

}  // namespace engine
}  // namespace toviad

#endif
