// Text and digest encodings: UTF-8 <-> UCS-2, Base64, MD5 as hex text, and
// the reversible byte scramble. Everything works on the caller's buffers
// only, so all of it is re-entrant.
#include <cstdint>
#include <cstring>

#include "ad_encoding.h"
#include "ad_settings.h"
#include "util/ad_md5.h"

extern "C" {

int ad_utf8_to_ucs2_string(uint16_t* out, int max, const char* text) {
  if (out == nullptr) return 0;
  int count = 0;
  if (text != nullptr && max >= 1) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (p[0] != 0) {
      const unsigned lead = p[0];
      unsigned unit;
      int step;
      if (lead < 0x80) {
        unit = lead;
        step = 1;
      } else if (lead <= 0xDF) {
        // The end of the text cutting a sequence short ends the conversion;
        // each byte is checked before the next one is looked at, so nothing
        // past the NUL is ever read.
        if (p[1] == 0) break;
        unit = ((lead & 0x1Fu) << 6) | (p[1] ^ 0x80u);
        step = 2;
      } else {
        if (p[1] == 0 || p[2] == 0) break;
        unit = (lead << 12) | ((p[1] ^ 0x80u) << 6) | (p[2] ^ 0x80u);
        step = 3;
      }
      out[count++] = static_cast<uint16_t>(unit & 0xFFFFu);
      if (count >= max) break;
      p += step;
    }
  }
  out[count] = 0;
  return 2 * (count + 1);
}

int ad_ucs2_to_utf8_string(char* out, int size, const uint16_t* units) {
  if (out == nullptr || size < 1) return 0;
  int pos = 0;
  if (units != nullptr) {
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    for (const uint16_t* u = units; *u != 0 && pos < size - 1; ++u) {
      const unsigned c = *u;
      const int need = c <= 0x7F ? 1 : (c <= 0x7FF ? 2 : 3);
      if (pos + need >= size) break;  // the NUL must still fit
      if (need == 1) {
        o[pos] = static_cast<unsigned char>(c);
      } else if (need == 2) {
        o[pos] = static_cast<unsigned char>(0xC0 | (c >> 6));
        o[pos + 1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      } else {
        o[pos] = static_cast<unsigned char>(0xE0 | (c >> 12));
        o[pos + 1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        o[pos + 2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      }
      pos += need;
    }
  }
  out[pos] = '\0';
  return pos + 1;
}

int applib_base64_encode_len(int n) {
  if (n < 0) return -1;
  const int64_t len = 4 * ((static_cast<int64_t>(n) + 2) / 3);
  if (len > INT32_MAX) return -1;
  return static_cast<int>(len);
}

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value, so that each group of three
// input bytes takes two table reads and two 16-bit stores.
struct Base64PairTable {
  char pairs[4096][2];
  constexpr Base64PairTable() : pairs() {
    for (int v = 0; v < 4096; ++v) {
      pairs[v][0] = kBase64Alphabet[v >> 6];
      pairs[v][1] = kBase64Alphabet[v & 0x3F];
    }
  }
};
constexpr Base64PairTable kBase64Pairs;

}  // namespace

int ad_Base64Encode(const void* in, int n, char* out, int* length) {
  if (in == nullptr || out == nullptr || length == nullptr || n < 0) return 0;
  const int need = applib_base64_encode_len(n);
  if (need < 0 || *length < need) return 0;

  const unsigned char* s = static_cast<const unsigned char*>(in);
  char* o = out;
  const int full = n / 3;
  for (int g = 0; g < full; ++g, s += 3, o += 4) {
    const uint32_t v = (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2];
    std::memcpy(o, kBase64Pairs.pairs[v >> 12], 2);
    std::memcpy(o + 2, kBase64Pairs.pairs[v & 0xFFF], 2);
  }
  const int rest = n - full * 3;
  if (rest == 1) {
    const uint32_t v = uint32_t{s[0]} << 16;
    o[0] = kBase64Alphabet[(v >> 18) & 0x3F];
    o[1] = kBase64Alphabet[(v >> 12) & 0x3F];
    o[2] = '=';
    o[3] = '=';
    o += 4;
  } else if (rest == 2) {
    const uint32_t v = (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8);
    o[0] = kBase64Alphabet[(v >> 18) & 0x3F];
    o[1] = kBase64Alphabet[(v >> 12) & 0x3F];
    o[2] = kBase64Alphabet[(v >> 6) & 0x3F];
    o[3] = '=';
    o += 4;
  }
  *length = static_cast<int>(o - out);
  return 1;
}

void ad_get_md5(const void* bytes, int len, char* out) {
  if (out == nullptr) return;
  toviad::Md5 md5;
  if (bytes != nullptr && len > 0) md5.update(bytes, static_cast<size_t>(len));
  unsigned char digest[16];
  md5.finish(digest);
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  out[32] = '\0';
}

void ad_encrpyt_buffer(unsigned char* buffer, int len, int direction) {
  if (buffer == nullptr || len <= 0) return;
  const unsigned offset = AD_SETTING_SCRAMBLE_OFFSET & 0xFFu;
  for (int k = 0; k < len; ++k) {
    const unsigned i = static_cast<unsigned>(k & 15);  // position within its 16-byte block
    const unsigned b = buffer[k];
    buffer[k] = static_cast<unsigned char>(direction == 0 ? b + i - offset : b - i + offset);
  }
}

}  // extern "C"
