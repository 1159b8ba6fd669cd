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
// "http://" or "https://" URL of at most AD_SETTING_TEST_SERVER_MAX bytes is
// ignored.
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

// HTTP client. Name lookups never run on a caller's thread or on the
// polling routine: a resolver of the client's own looks names up on at most
// this many threads, started when a lookup waits and none is free, each
// ending after the idle time below without work. Answers are kept for the
// cache time (ms) for at most the cache's number of names (the oldest goes
// first); 0 keeps none. A URL whose host is an address literal, or whose
// name is in the cache, is connected at once.
#define AD_SETTING_HTTP_RESOLVER_THREADS 2
#define AD_SETTING_HTTP_RESOLVER_IDLE_MS 2000
#define AD_SETTING_HTTP_LOOKUP_CACHE_MS 60000
#define AD_SETTING_HTTP_LOOKUP_CACHE_NAMES 32

// HTTP client. Bytes one connection may take from the network in one turn
// of the polling routine before the next open request gets its turn (a
// large download then shares the routine with the others). A single large
// read of a download (above) counts whole, so a turn reads at least one.
#define AD_SETTING_HTTP_TURN_BYTES (256 * 1024)

// HTTPS. The certificates of https servers are checked against the
// platform's trusted roots: on Android the updatable set of the Conscrypt
// module, else the system's set (one PEM file per root, text may follow
// it); elsewhere the system's bundle. They are loaded once, on a thread of
// their own, when the first https request is placed.
#define AD_SETTING_TLS_ROOTS_DIRS {"/apex/com.android.conscrypt/cacerts", "/system/etc/security/cacerts"}
#define AD_SETTING_TLS_ROOTS_BUNDLE "/etc/ssl/certs/ca-certificates.crt"
// A PEM file of more CAs to trust beside the platform's (a private ad
// server's CA, tests). Read from the environment when the library is
// loaded. An app sets it before its first System.loadLibrary, from native
// code (setenv) or with android.system.Os.setenv("TOVIAD_CA_FILE", path,
// true) on API 21 and later; the file must be readable by the app.
#define AD_SETTING_TLS_CA_FILE_ENV "TOVIAD_CA_FILE"
// TLS sessions kept for resumption, one per origin (scheme, host, port); the
// least recently used goes when a new origin needs room.
#define AD_SETTING_TLS_SESSION_CACHE 16

// HTTP client. Connections are kept for reuse (HTTP/1.1 keep-alive) after
// a completely framed answer that did not ask to close them, per origin
// (scheme, host, port): an idle one is closed after the keep-alive time
// (ms), or at once when its server closes it; at most the per-origin number
// stay idle for one origin and the total number in all (the oldest go
// first). ToviAd_HttpUnInit closes them all. The polling routine stays on
// its timer's thread, asleep in poll(), while idle connections are kept.
// 0 keeps none: every request then says "Connection: Close" and has a
// connection of its own. A GET whose reused connection fails before any
// byte of its answer is sent once more on a new connection; a POST always
// gets a new connection and is never sent twice.
#define AD_SETTING_HTTP_KEEP_ALIVE_MS 30000
#define AD_SETTING_HTTP_IDLE_PER_ORIGIN 4
#define AD_SETTING_HTTP_IDLE_TOTAL 8

#endif
