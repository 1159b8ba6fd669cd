// The cache on the card: per ad location a folder {root}/{tovicode}/
// {adlcode} holding the installed record "data.txt", between a late
// download and the next request a pending record "data.txt.bak", and the
// media files they name. This is the only code that names those files.
//
// Media files never change under a reader. Each one gets a name of its own,
// {adlcode}-{n}{ext}, that is never used again in its location (n grows:
// the clock in microseconds, or more than any n the folder holds), is
// written once by its download and never renamed onto or rewritten. A
// record switch (an install, a pending record, a promotion, a text ad) is
// one complete, synced record renamed over the record; the media file it
// names is complete and synced before. So a record is whole or absent and
// always names a complete media file of its own ad, and a view that was
// given a media file keeps reading that ad's bytes until the file is gone.
//
// Beside a media file that came with a validator (an ETag or a
// Last-Modified of its download's answer) the location holds
// "data.txt.val": that file's name, its URL and the validator, so that the
// next download of the same URL can ask whether it changed. It is kept
// while it names a media file that a record names, and swept otherwise.
//
// A media file that no record names is swept: at a location's next look
// and at a download's start, together with stale temporary records and
// partial downloads with no download running. The media file of the record
// that an install (or promotion, or text ad) replaced is spared until the
// next such switch of the location, so that a view still showing the
// previous ad keeps its file for a while. Records written before this
// layout name {adlcode}{ext} (and a pending one {adlcode}{ext}.bak): they
// still deliver, and a pending one of them is promoted under a new name.
//
// Files are opened through platform/safe_file.h: nothing planted in a
// location folder (a link, a FIFO, a device, a folder) is followed, waited
// on or taken for a cache file; it counts as no file and is removed where
// the store writes or sweeps. Reading takes no lock. The changing
// operations run one at a time on the engine's disk worker (disk_worker.h),
// never on the HTTP client's polling routine.
#ifndef TOVIAD_ENGINE_CACHE_STORE_H
#define TOVIAD_ENGINE_CACHE_STORE_H

#include <stdint.h>

#include <string>

#include "ad_record.h"

namespace toviad {
namespace engine {

// A code usable as a directory name: not null, not empty, not "." or "..",
// and free of "/", "\" and control bytes. Any other code counts as missing.
bool code_is_safe(const char* code);

// The files of one ad location.
struct Location {
  std::string tovicode;
  std::string adlcode;
  std::string root;           // the cache root when the location was had
  std::string publisher_dir;  // {root}/{tovicode}
  std::string dir;            // {root}/{tovicode}/{adlcode}

  std::string record_path() const { return dir + "/data.txt"; }
  std::string pending_record_path() const { return dir + "/data.txt.bak"; }
  // The media path of the layout before unique names: {adlcode}{ext}.
  std::string media_path(const std::string& extension) const {
    return dir + "/" + adlcode + extension;
  }
};

// The location of two codes; false when a code is not safe or the paths
// would not fit a directory entry or the record's filePath field.
bool location_of(const char* tovicode, const char* adlcode, Location* out);

// The media file's extension for a media URL and category: ".vvv" when the
// URL's extension begins with ".flv", the URL's extension for categories
// other than 0, ".ppp" for 0. The URL's extension is the dot after the last
// "." and the run of letters and digits after it, at most 9 bytes in all
// ("" without a dot).
std::string media_extension(const char* media_url, int32_t category);

// True when name (no folder) is a media file name of the location: the
// unique form {adlcode}-{digits}{ext}, or, when legacy is true, the older
// {adlcode}{ext}. Never one of the record files' names.
bool is_media_name(const Location& location, const std::string& name, bool legacy);

// The cached ad of the location for a delivery (a text ad, or a media ad
// whose media file is there, with its local path in filePath), or null. A
// pending record (promoted at the location's next look) comes first. Any
// thread; no lock.
AdXmlData* load_cached_ad(const Location& location);

// The changing operations. Disk worker only (or a test), one at a time.

// look_at_location and then load_cached_ad, sharing the folder's opens, one
// listing and one read of the record: the same changes and the same ad.
AdXmlData* look_and_load(const Location& location);

// A location's look: promotes a pending record whose media file is there
// (a pending record without it goes), then sweeps.
void look_at_location(const Location& location);
// Sweeps the location (see above); bounded work. Returns the largest n of
// the unique media names it saw (0 without one).
uint64_t sweep_location(const Location& location);
// Makes the location's folders, sweeps, and picks the unique media name of
// a new download with extension ext, registered as the location's running
// download (begin_download must hold the location). Whatever sat at that
// name is removed. Returns the full path, or "" when the folder cannot be
// had.
std::string prepare_download(const Location& location, const std::string& ext);
// Installs the complete media file media_path (a unique media name of the
// location) with the ad: the file is synced, then the record naming it
// replaces "data.txt"; the older pending record goes. False when nothing
// changed (the file is then spared like a replaced record's: a view may
// show it).
bool install_media(const Location& location, const std::string& media_path,
                   const AdXmlData& ad);
// Keeps the complete media file media_path with the ad as the pending
// replacement ("data.txt.bak"). False when nothing changed.
bool keep_pending(const Location& location, const std::string& media_path,
                  const AdXmlData& ad);
// Stores a text ad as the location's record (the older pending record
// goes); false when the record could not be written (the previous one then
// stays).
bool store_text_ad(const Location& location, const AdXmlData& ad);
// A media file that a caller of the exported download answer (or a pending
// record of the older layout) placed in the location under name: its
// unique name, given one when it is an older pending file {adlcode}{ext}.bak,
// or "" when it is neither.
std::string adopt_media_file(const Location& location, const std::string& name);

// What a media file's download answer said about its version.
struct MediaValidator {
  std::string media_name;  // the media file (no folder): a unique media name
  std::string url;         // the URL it was downloaded from
  std::string etag;        // "" when the answer had none
  std::string last_modified;
  bool any() const { return !etag.empty() || !last_modified.empty(); }
};
// True when value can travel back in a header line: 1 to 255 bytes, no
// control byte, no byte above 0x7e, no leading or trailing space.
bool validator_value_ok(const std::string& value);
// The location's validator when it holds one for url whose media file is
// there and named by the record or the pending record (the only media a
// download may reuse). Any thread; no lock.
bool validator_for(const Location& location, const std::string& url, MediaValidator* out);
// Keeps v as the location's validator (replacing the older one); false when
// it cannot be written or v does not hold a usable one.
bool keep_validator(const Location& location, const MediaValidator& v);
// True when media_path is a unique media file of the location, there as a
// regular file and named by the record or the pending record.
bool media_is_live(const Location& location, const std::string& media_path);

// One media download per location: true when the location had none and
// now has this one. end_download lets go (and forgets its file name).
bool begin_download(const std::string& location_dir);
void end_download(const std::string& location_dir);

}  // namespace engine
}  // namespace toviad

#endif
