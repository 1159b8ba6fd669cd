// The lock that serialises URL formatting in the work area of the global
// block. Whoever frees the block holds it while doing so, so that a
// formatting call under way never writes into freed memory.
#ifndef TOVIAD_UTIL_URL_WORK_AREA_H
#define TOVIAD_UTIL_URL_WORK_AREA_H

#include <mutex>

namespace toviad {
namespace util {

std::mutex& url_work_area_lock();

}  // namespace util
}  // namespace toviad

#endif
