// MD5 message digest (RFC 1321): the context of the reference
// implementation (64-bit bit count, four state words, one 64-byte block
// buffer), fed in pieces of any size.
#ifndef TOVIAD_UTIL_AD_MD5_H
#define TOVIAD_UTIL_AD_MD5_H

#include <cstddef>
#include <cstdint>

namespace toviad {

class Md5 {
 public:
  Md5();
  // Adds len bytes to the message.
  void update(const void* data, size_t len);
  // Pads the message, writes the 16 digest bytes and leaves the context
  // ready for a new message.
  void finish(unsigned char digest[16]);

 private:
  void reset();
  uint64_t bit_count_;
  uint32_t state_[4];
  unsigned char block_[64];
};

}  // namespace toviad

#endif
