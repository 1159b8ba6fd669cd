// The cache on the card: per ad location a directory {root}/{tovicode}/
// {adlcode} with the installed record "data.txt" and its media file
// {adlcode}{ext}, and between a late download and the next request a
// pending pair "data.txt.bak" and {adlcode}{ext}.bak. This is the only code
// that names those files.
//
// Every change is ordered so that at any instant "data.txt" (and
// "data.txt.bak") names a complete media file: records are written to a
// temporary name, flushed, synced and renamed over; media files are synced
// and moved into place before the record that names them. A download in
// progress has a name of its own and becomes the media file or its ".bak"
// only when complete; one media download per location runs at a time. A
// path read from a record is deleted or renamed only when it is a media
// path of that very location. The store's lock serialises all of it.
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
  std::string publisher_dir;  // {root}/{tovicode}
  std::string dir;            // {root}/{tovicode}/{adlcode}
  std::string adlcode;

  std::string record_path() const { return dir + "/data.txt"; }
  std::string pending_record_path() const { return dir + "/data.txt.bak"; }
  std::string media_path(const std::string& extension) const {
    return dir + "/" + adlcode + extension;
  }
};

// The location of two codes; false when a code is not safe or the paths
// would not fit the record's filePath field.
bool location_of(const char* tovicode, const char* adlcode, Location* out);

// The media file's extension for a media URL and category: ".vvv" when the
// URL's extension begins with ".flv", the URL's extension for categories
// other than 0, ".ppp" for 0. The URL's extension is the dot after the last
// "." and the run of letters and digits after it, at most 9 bytes in all
// ("" without a dot).
std::string media_extension(const char* media_url, int32_t category);

// False when a media path of the location would take (as it is, pending or
// downloading) a name of the location's record files; such an ad's media
// is not downloaded.
bool media_path_is_usable(const Location& location, const std::string& media_path);

// The name a media download of final_path is written under until complete.
std::string download_path_for(const std::string& final_path);

// The cached ad of the location for a delivery (a text ad, or a media ad
// whose media file is there, with its local path in filePath), or null.
AdXmlData* load_cached_ad(const Location& location);

// Installs a pending replacement whose media file is complete.
void promote_pending(const Location& location);

// Stores a text ad as the location's record (removing an older pending
// pair); false when the record could not be written (the previous one then
// stays).
bool store_text_ad(const Location& location, const AdXmlData& record);

// Installs a completed download: the media file moves to final_path and
// the record naming it becomes "data.txt"; an older media file of another
// name and an older pending pair go. False when nothing changed (the
// previous ad stays usable; the download is left for the caller to delete).
bool install_media(const Location& location, const std::string& download_path,
                   const std::string& final_path, const AdXmlData& record);

// Keeps a completed download as the pending replacement (final_path + ".bak"
// and "data.txt.bak"). False when nothing changed.
bool keep_pending(const Location& location, const std::string& download_path,
                  const std::string& final_path, const AdXmlData& record);

// Finishes, or undoes, an install or a pending pair that a process died in
// the middle of, so that every record names the media file it was written
// with. Loading the cached ad and promoting a pending pair do it first; a
// download calls it before it deletes the partial file of an earlier process.
void finish_interrupted_changes(const Location& location);

// One media download per location: true when the location had none and
// now has this one.
bool begin_download(const std::string& location_dir);
void end_download(const std::string& location_dir);

// Creates the location's two directories.
void make_location_dirs(const Location& location);

}  // namespace engine
}  // namespace toviad

#endif
