// The end of a request context.
#include "engine/request_ctx.h"

#include "ad_util.h"
#include "engine/cache_store.h"
#include "engine/registries.h"
#include "host_bridge.h"

namespace toviad {
namespace engine {

RequestCtx::RequestCtx(char* adl, char* tovi, jobject v)
    : adlcode(adl), tovicode(tovi), view_ref(jni::GlobalRef::adopt(v)), view(v) {
  gate.view = view;
  if (view != nullptr) add_under_way(&gate);
}

RequestCtx::~RequestCtx() {
  if (view != nullptr) remove_under_way(&gate);
  AD_xml_free_data(record);
  if (!download_key.empty()) end_download(download_key);
  ad_free(adlcode);
  ad_free(tovicode);
}

}  // namespace engine
}  // namespace toviad
