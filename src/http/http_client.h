// The HTTP client's part in the library's shut-down.
#ifndef TOVIAD_HTTP_HTTP_CLIENT_H
#define TOVIAD_HTTP_HTTP_CLIENT_H

namespace toviad {
namespace http {

// Shuts the client down and frees the global block as one step: from its
// start until the block is gone, placements are refused with -10 (as they
// are while no global block exists), ToviAd_HttpUnInit ends every open
// request with -10, then the block is destroyed. Not to be called from a
// completion or timer callback.
void shut_down_and_free_block();

}  // namespace http
}  // namespace toviad

#endif
