// The global memory block: its layout, its handle, its work area and the
// work area's lock. Storing and freeing the block are the timer service's
// (src/timer/ad_timer.cpp), which stops the block's timers first.
//
// locks::work_area serialises URL formatting in the work area of the block.
// Whoever frees the block holds it while doing so, so that a formatting call
// under way never writes into freed memory.
#include "util/global_block.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "ad_util.h"
#include "util/lock_table.h"

// The block is 15564 bytes of content; the struct may carry tail padding.
static_assert(offsetof(AdGlobalMem, process_mem) + sizeof(AdGlobalMem::process_mem) ==
                  AD_GLOBAL_MEM_SIZE,
              "global block size");
static_assert(static_cast<size_t>(AD_MM_GLOBAL_POS) >= sizeof(AdTimerEntry) * AD_TIMER_COUNT &&
                  AD_MM_GLOBAL_POS < AD_GLOBAL_MEM_SIZE,
              "the fixed position lies inside the work area");

toviad::util::Mutex toviad::locks::work_area;

namespace {

std::atomic<AdGlobalMem*> g_global_mem{nullptr};

}  // namespace

namespace toviad {
namespace util {

AdGlobalMem* global_block() { return g_global_mem.load(); }

AdGlobalMem* exchange_global_block(AdGlobalMem* block) { return g_global_mem.exchange(block); }

}  // namespace util
}  // namespace toviad

extern "C" {

AdGlobalMem* ad_global_mem_create(void) {
  void* block = ad_memory_global_malloc(static_cast<int>(sizeof(AdGlobalMem)));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof(AdGlobalMem));
  return static_cast<AdGlobalMem*>(block);
}

AdGlobalMem* ad_get_global_mem(void) { return g_global_mem.load(); }

AdGlobalMem* ad_get_global_mem_wrap(void) { return ad_get_global_mem(); }

void* ad_process_get_global_mem(void) {
  AdGlobalMem* block = g_global_mem.load();
  return block == nullptr ? nullptr : block->process_mem;
}

void* ad_get_mm_global_pos(void) {
  AdGlobalMem* block = g_global_mem.load();
  return block == nullptr ? nullptr : reinterpret_cast<unsigned char*>(block) + AD_MM_GLOBAL_POS;
}

}  // extern "C"
