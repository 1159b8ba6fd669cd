// Placement of the engine's GETs, each carrying the common header block.
#ifndef TOVIAD_ENGINE_HEADER_BLOCK_H
#define TOVIAD_ENGINE_HEADER_BLOCK_H

#include <stdint.h>

#include <string>

#include "ad_http.h"

namespace toviad {
namespace engine {

// Places req as a GET whose header is the common header block followed by
// the header lines extra (each ending CR LF); the request's other fields
// are the caller's. The client copies what it keeps before it returns.
// Returns the client's id or its negative code.
int32_t send_get(AdHttpReq req, AdHttpResultCb callback, const std::string& extra = std::string());

}  // namespace engine
}  // namespace toviad

#endif  // TOVIAD_ENGINE_HEADER_BLOCK_H
