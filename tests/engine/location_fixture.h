// A test fixture on one ad location of the cache store, in the program's
// temporary cache root (engine_test::TempCacheRoot): media ads installed or
// kept pending the way the engine's downloads do it, text ads, and what a
// delivery would show.
#ifndef TOVIAD_TESTS_ENGINE_LOCATION_FIXTURE_H
#define TOVIAD_TESTS_ENGINE_LOCATION_FIXTURE_H

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ad_record.h"
#include "ad_storage.h"
#include "engine/cache_store.h"
#include "engine_test_support.h"
#include "platform/safe_file.h"

namespace engine_test {

class LocationTest : public ::testing::Test {
 protected:
  // Takes the next location "{prefix}{n}" of publisher "PUB" and makes its
  // folders.
  void open_next_location(const char* prefix) {
    static int serial = 0;
    code_ = prefix + std::to_string(++serial);
    ASSERT_TRUE(toviad::engine::location_of("PUB", code_.c_str(), &loc_));
    mkdir((std::string(ad_get_sys_drive()) + "/PUB").c_str(), 0700);
    mkdir(loc_.dir.c_str(), 0700);
  }
  void TearDown() override { toviad::engine::end_download(loc_.dir); }

  // A media download as the engine makes one: its own name, its bytes
  // written as the HTTP client would. Returns the media path.
  std::string download(const std::string& ext, const std::string& content) {
    EXPECT_TRUE(toviad::engine::begin_download(loc_.dir));
    const std::string path = toviad::engine::prepare_download(loc_, ext);
    if (!path.empty()) spit(path, content);
    return path;
  }

  // Installs a media ad named name whose file holds content; returns the
  // media path (*ok: whether it was installed).
  std::string install(const char* name, const std::string& ext, const std::string& content,
                      bool* ok = nullptr) {
    return finish_download(name, ext, content, true, ok);
  }

  // Keeps a media ad as the pending replacement, likewise.
  std::string keep(const char* name, const std::string& ext, const std::string& content,
                   bool* ok = nullptr) {
    return finish_download(name, ext, content, false, ok);
  }

  bool text(const char* name) {
    AdXmlData* ad = ad_named(name, 1);
    const bool ok = toviad::engine::store_text_ad(loc_, *ad);
    AD_xml_free_data(ad);
    return ok;
  }

  // What a delivery would show now: "name:media bytes", "name:text", or
  // "none".
  std::string delivered() {
    AdXmlData* ad = toviad::engine::load_cached_ad(loc_);
    if (ad == nullptr) return "none";
    std::string shown = std::string(ad->name != nullptr ? ad->name : "") + ":" +
                        (ad->filePath != nullptr ? slurp(ad->filePath) : std::string("text"));
    AD_xml_free_data(ad);
    return shown;
  }

  void look() { toviad::engine::look_at_location(loc_); }

  // The names in the location's folder.
  std::set<std::string> files() {
    std::set<std::string> names;
    toviad::platform::UniqueFd dir(open(loc_.dir.c_str(), O_RDONLY | O_DIRECTORY));
    std::vector<std::string> list;
    if (dir.ok()) toviad::platform::list_dir(dir.get(), 10000, &list);
    names.insert(list.begin(), list.end());
    return names;
  }

  // A record file as the store writes one, naming file_path.
  std::string record_bytes(const std::string& file_path, int category, const char* name) {
    AdCacheData rec;
    std::memset(&rec, 0, sizeof(rec));
    AdXmlData* ad = ad_named(name, category);
    AD_xml_copy_file_data(ad, &rec);
    AD_xml_free_data(ad);
    std::memcpy(rec.filePath, file_path.data(), file_path.size());
    return std::string(reinterpret_cast<const char*>(&rec), sizeof(rec));
  }

  std::string code_;
  toviad::engine::Location loc_;

 private:
  std::string finish_download(const char* name, const std::string& ext,
                              const std::string& content, bool install, bool* ok) {
    const std::string path = download(ext, content);
    AdXmlData* ad = ad_named(name, 0);
    const bool done = !path.empty() && (install ? toviad::engine::install_media(loc_, path, *ad)
                                                : toviad::engine::keep_pending(loc_, path, *ad));
    if (ok != nullptr) *ok = done;
    AD_xml_free_data(ad);
    toviad::engine::end_download(loc_.dir);
    return path;
  }
};

}  // namespace engine_test

#endif
