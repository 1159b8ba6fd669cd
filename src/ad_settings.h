// Build settings of the library: every address, code and constant that a
// deployment may want to change lives here, under a clear name.
#ifndef TOVIAD_AD_SETTINGS_H
#define TOVIAD_AD_SETTINGS_H

// Ad server asked when the request names no base URL of its own.
#define AD_SETTING_AD_SERVER_HOST "ads.tovi.test"

// Dotted IPv4 address of the carrier's WAP gateway; used only in the Host
// line of the gateway form of a request.
#define AD_SETTING_WAP_GATEWAY_ADDR "10.0.0.172"

// Test mode. The LAN test server (scheme, host and optional port, no
// trailing '/'), asked for the four test ad locations with the test
// publisher code (32 upper-case hexadecimal digits). A desktop host (the
// tests) may point the test server elsewhere with the environment variable
// below, read once when the library is loaded; a value that is not an
// "http://" URL of at most AD_SETTING_TEST_SERVER_MAX bytes is ignored.
#define AD_SETTING_TEST_SERVER_URL "http://adtest.tovi.test:8080"
#define AD_SETTING_TEST_SERVER_ENV "TOVIAD_TEST_SERVER"
#define AD_SETTING_TEST_SERVER_MAX 255
#define AD_SETTING_TEST_TOVICODE "0123456789ABCDEF0123456789ABCDEF"

// Targets of the fabricated test-mode ads: a web page of the ad network and
// a download link of an application package.
#define AD_SETTING_TEST_LINK_WEB "http://www.tovi.example/"
#define AD_SETTING_TEST_LINK_APP "http://download.tovi.example/toviad-test.apk"

// Server-prefix rewrite table of the URL formatting: ordered pairs of
// scheme-and-host prefixes of equal length (20 bytes each). The first rule
// maps the public ad server onto itself; the second maps a LAN server onto
// the public media server.
#define AD_SETTING_PREFIX_LEN 20
#define AD_SETTING_PREFIX_RULES                          \
  {"http://ads.tovi.test", "http://ads.tovi.test"},      \
  {"http://192.168.1.100", "http://img.tovi.test"}

// Fixed one-byte offset of the reversible buffer scramble.
#define AD_SETTING_SCRAMBLE_OFFSET 0x5A

// The library's version (ToviAd_Version, Ad_Utils.version()); the build
// reads it from here for its project version and the installed package.
#define AD_SETTING_VERSION "0.2.0"

// Cache root on the device, and the environment variable that a desktop
// host (tests, the demo) may set to move it elsewhere. It is read once,
// when the library is loaded.
#define AD_SETTING_CACHE_ROOT "/sdcard/ToviAD"
#define AD_SETTING_CACHE_ROOT_ENV "TOVIAD_CACHE_ROOT"

// Default resource directory, with its trailing slash.
#define AD_SETTING_RES_DIR "/sdcard/Favorites/defres/"

// HTTP client. How long, in milliseconds, the polling routine stays on its
// timer's thread after the last open request ended: a request placed
// meanwhile is taken up at once, without a new poll timer (and a new Java
// timer thread) being made. While it waits it sleeps in poll() on its
// wake-up descriptor and uses no CPU; shut-down, uninit and unload end the
// wait at once. 0: the routine ends with the last request.
#define AD_SETTING_HTTP_POLL_IDLE_MS 150

// HTTP client. Size in bytes of the large reads of file downloads without a
// progress callback whose end is a known length or the server's close: the
// pipe they are spliced through and the buffer used where splicing is
// refused. The polling routine makes them per run, at the first download
// that needs them, and closes them when it returns. Every other answer is read in
// pieces of AD_HTTP_RCV_BUF_SIZE bytes.
#define AD_SETTING_HTTP_DOWNLOAD_READ_SIZE (1024 * 1024)

// Ad engine. How long, in milliseconds, the disk worker (the Java timer
// thread that runs the cache's syncs, record switches and sweeps and the
// cached deliveries) stays for more work after its queue ran empty, asleep
// on a condition; a job posted within that time needs no new Java timer.
// A shut-down of the timers ends the stay within 10 ms. 0: the worker's
// timer goes with its last job.
#define AD_SETTING_DISK_WORKER_IDLE_MS 150

// Largest media file, in bytes, that a media download of the ad engine
// (req_type 1) may bring: an answer that announces more (Content-Length),
// or that sends more, ends the download with AD_HTTP_FILE_ERR, its partial
// file removed; the waiting view gets the cached ad.
#define AD_SETTING_MEDIA_MAX_BYTES (8 * 1024 * 1024)

#endif
