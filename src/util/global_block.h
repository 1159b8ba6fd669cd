// The handle of the global memory block (ad_global_mem.h); the lock of its
// work area is locks::work_area (util/lock_table.h). Below both the timer
// service, whose table is the block's first part, and URL formatting, which
// works in the rest.
#ifndef TOVIAD_UTIL_GLOBAL_BLOCK_H
#define TOVIAD_UTIL_GLOBAL_BLOCK_H

#include "ad_global_mem.h"

namespace toviad {
namespace util {

// The current block, or null.
AdGlobalMem* global_block();
// Makes block the current one and returns the one before. Only the timer
// service changes the handle (ad_set_global_mem, ad_global_mem_destroy),
// under its table's lock.
AdGlobalMem* exchange_global_block(AdGlobalMem* block);

}  // namespace util
}  // namespace toviad

#endif
