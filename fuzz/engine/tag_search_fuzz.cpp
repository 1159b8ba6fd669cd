// Tag search on any answer: the first line of the input is the tag name,
// the rest the answer, searched in a heap block of exactly its size. A
// value must lie inside the answer, start right after its n-th opening tag
// and end right before a closing tag, with no closing tag before it; the
// exported NUL-terminated functions must agree with the bounded search on
// a NUL-free answer; a whole parse must not read out of bounds or leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ad_engine.h"
#include "ad_util.h"
#include "engine/tag_search.h"

#define CHECK(cond) do { if (!(cond)) __builtin_trap(); } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const char* nl = static_cast<const char*>(std::memchr(bytes, '\n', size));
  if (nl == nullptr) return 0;
  const std::string tag(bytes, static_cast<size_t>(nl - bytes));
  if (tag.find('\0') != std::string::npos) return 0;
  const size_t len = size - (static_cast<size_t>(nl - bytes) + 1);
  char* doc = static_cast<char*>(std::malloc(len == 0 ? 1 : len));
  std::memcpy(doc, nl + 1, len);

  const std::string open = "<" + tag + ">";
  const std::string close = "</" + tag + ">";
  for (int n = 1; n <= 3; ++n) {
    const char* value = nullptr;
    size_t value_len = 0;
    if (!toviad::engine::find_tag_value(doc, len, tag.c_str(), n, &value, &value_len)) continue;
    CHECK(!tag.empty());
    CHECK(value >= doc + open.size() && value + value_len <= doc + len);
    CHECK(std::memcmp(value - open.size(), open.data(), open.size()) == 0);
    CHECK(static_cast<size_t>(doc + len - (value + value_len)) >= close.size());
    CHECK(std::memcmp(value + value_len, close.data(), close.size()) == 0);
    const std::string v(value, value_len);
    CHECK(v.find(close) == std::string::npos);
    if (std::memchr(doc, '\0', len) == nullptr) {
      const std::string terminated(doc, len);
      char* node = Ad_get_xml_Node(terminated.c_str(), 0, tag.c_str(), n);
      CHECK(node != nullptr && v == node);
      ad_free(node);
    }
  }

  AdXmlData* record = static_cast<AdXmlData*>(ad_calloc(sizeof(AdXmlData)));
  toviad::engine::parse_answer(doc, len, record);
  AD_xml_free_data(record);
  std::free(doc);
  return 0;
}
