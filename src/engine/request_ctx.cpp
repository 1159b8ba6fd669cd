// Reference counting of request contexts.
#include "engine/request_ctx.h"

#include <memory>

#include "ad_util.h"
#include "engine/cache_store.h"
#include "host_bridge.h"

namespace toviad {
namespace engine {

RequestRef RequestRef::create(char* adlcode, char* tovicode, jobject view) {
  auto ctx = std::make_unique<RequestCtx>();
  ctx->adlcode = adlcode;
  ctx->tovicode = tovicode;
  ctx->view = view;
  return adopt(ctx.release());
}

RequestRef RequestRef::share_of(RequestCtx* ctx) {
  if (ctx != nullptr) ctx->refs.fetch_add(1, std::memory_order_relaxed);
  return adopt(ctx);
}

RequestRef RequestRef::share() const { return share_of(ctx_); }

void RequestRef::reset() {
  RequestCtx* ctx = ctx_;
  ctx_ = nullptr;
  if (ctx == nullptr || ctx->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::unique_ptr<RequestCtx> owned(ctx);
  AD_xml_free_data(owned->record);
  if (!owned->download_key.empty()) end_download(owned->download_key);
  ad_free(owned->adlcode);
  ad_free(owned->tovicode);
  if (owned->view != nullptr) {
    JNIEnv* env = Adapter_Get_FirstEnv();
    // Entry points hand over global references; anything else is not ours.
    if (env != nullptr && env->GetObjectRefType(owned->view) == JNIGlobalRefType) {
      env->DeleteGlobalRef(owned->view);
    }
  }
}

}  // namespace engine
}  // namespace toviad
