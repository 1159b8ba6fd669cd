/* HTTP client: request and result records, result codes, the request
   interface, and the socket adaptor beneath it. */
#ifndef TOVIAD_AD_HTTP_H
#define TOVIAD_AD_HTTP_H

#include <pthread.h>
#include <stdint.h>
#include "ad_api.h"

#define AD_HTTP_SLOT_COUNT 20
#define AD_HTTP_TIMEOUT_MS 25000
#define AD_HTTP_RCV_BUF_SIZE 30720

/* Result codes. */
#define AD_HTTP_OK 0            /* answer complete, status 200..300; or 304 to a request
                                   whose header lines hold If-None-Match or
                                   If-Modified-Since (no body, no download file made) */
#define AD_HTTP_TIMEOUT_ERR (-5) /* over 25000 ms since placement (or the clock went back) */
#define AD_HTTP_STATUS_ERR (-6) /* answer complete, status outside 200..300 and not such a
                                   304 (1xx, 204 and 304 carry no body; any other body is read to its end, not kept) */
#define AD_HTTP_MEM_ERR (-7)    /* memory exhausted */
#define AD_HTTP_SLOT_ERR (-8)   /* all 20 slots busy */
#define AD_HTTP_UNINIT_ERR (-10) /* the client was shut down */
#define AD_HTTP_FILE_ERR (-11)  /* the download file cannot be opened or written (a link, a
                                   FIFO or anything but a regular file there) */
#define AD_HTTP_RCV_ERR (-12)   /* receiving failed: the server closed before the answer was
                                   complete, a header block over AD_HTTP_RCV_BUF_SIZE bytes, an
                                   answer that is not HTTP, a Content-Length that is not a
                                   number or exceeds 2^31-1, broken chunk framing */
#define AD_HTTP_SEND_ERR (-13)  /* sending the request failed */
#define AD_HTTP_CONNECT_ERR (-14) /* the connection cannot be started, or the request was
                                     refused at placement (see ToviAd_SendHttpRequest) */
#define AD_HTTP_DNS_ERR (-15)   /* the host name cannot be resolved (in result; returned
                                   only for a name longer than 255 bytes) */
#define AD_HTTP_SOCKET_ERR (-16) /* no socket can be created */
#define AD_HTTP_CERT_ERR (-17)  /* https: the server's certificate was refused (expired or
                                   not valid yet, issued for another host or IP address,
                                   self-signed, or not from a trusted root); the log names
                                   the cause in one line */
#define AD_HTTP_TOO_LARGE_ERR (-18) /* an answer kept in memory (no download file) is over
                                       AD_HTTP_RCV_BUF_SIZE bytes, or a media download
                                       (req_type 1) is larger than the media size limit */

/* Request methods. */
#define AD_HTTP_METHOD_GET 0
#define AD_HTTP_METHOD_POST 1

AD_EXTERN_C_BEGIN

/* A request as the caller fills it (zeroed first). The client copies url,
   header, body and fullpath before ToviAd_SendHttpRequest returns; the
   pass-through fields stay the caller's. */
typedef struct AdHttpReq {
  const char* url;       /* "http://" or "https://" host [":" port] [path and query] */
  const char* header;    /* extra header lines, each ending CR LF; may be null */
  const void* body;      /* request body, sent only for POST; may be null */
  const char* fullpath;  /* file that receives the body; null/empty: memory */
  void* req_object;      /* caller's object; key of ToviAd_CancelHttpByReqObject */
  int32_t req_type;      /* caller's tag */
  void* pXml;            /* caller's pointer */
  uint16_t method;       /* 0 or 2: GET; 1: POST */
  uint16_t use_proxy;    /* 1: gateway form of the request text */
  int32_t header_len;    /* bytes of header; 0: none */
  int32_t body_len;      /* bytes of body; 0: none */
  char* adlcode;         /* caller's ad-location code */
  char* tovicode;        /* caller's publisher code */
  int32_t cache_flag;    /* caller's flag */
  int32_t cancelled;     /* 0 when placed */
} AdHttpReq;

/* The end of a request, as the completion callback sees it (valid only
   during the callback). When result is not 0 the request is already
   released and rcvd_buf, rsp_header and fullpath are null. */
typedef struct AdHttpResult {
  char* rcvd_buf;          /* body kept in memory, followed by a zero byte */
  void* req_object;
  int32_t req_type;
  void* pXml;
  char* rsp_header;        /* header block as received, NUL-terminated */
  char* fullpath;          /* the client's copy of the download path, or null */
  uint16_t status_code;
  int32_t rsp_header_len;  /* header block length including the blank line */
  int32_t rcvd_len;        /* body bytes received (written, for a download) */
  int32_t http_id;         /* the request's slot */
  int32_t cache_flag;
  char* adlcode;
  char* tovicode;
  int16_t result;          /* AD_HTTP_OK or a negative code */
} AdHttpResult;

/* Progress: body bytes so far, content length (0 when none), req_object.
   Called on the polling thread with no lock of the client held; it may place
   and cancel other requests, and must not end or release its own. */
typedef void (*AdHttpProgressCb)(int32_t received, int32_t content_len, void* req_object);
/* Completion: called once on the polling thread (or on the thread that shuts
   the client down). With result 0 the callback must release the request.
   No lock of the client is held while it runs, so it may call any function
   of this header: place requests (taken up by the polling routine after it
   returns), cancel or release any request, its own included, and shut the
   client down with ToviAd_HttpUnInit (the other open requests then end with
   -10, their callbacks nested in this one; its own request, when held, is
   released as it returns). While it runs, the polling routine waits: a slow
   callback delays the other requests by as much, never the threads that
   place, cancel or shut down. Ends of different requests may be reported
   at the same time on two threads (the polling thread and one that shuts
   down). */
typedef void (*AdHttpResultCb)(AdHttpResult* result);

/* Zeroes the slot table (left alone while a request is open) and calls the
   adaptor's init. */
AD_API void ToviAd_HttpInit(void);
/* Ends every open request with -10 (in slot order, callbacks on the calling
   thread), closes the idle connections and stops the polling timer. Called
   from outside any callback, it returns once no completion callback of the
   client runs any more. It may also be called from a completion callback
   (see AdHttpResultCb); it then does not wait for callbacks running on other
   threads. */
AD_API void ToviAd_HttpUnInit(void);
/* Places a request: its http_id (0..19), or -7, -8, -10, -14, -15, -16.
   Returns at once: a host name is looked up by the client's own resolver
   threads (an address literal, or a name looked up in the last minute,
   needs none), the request waiting meanwhile within its time limit; a name
   that cannot be resolved ends it with -15 in its result. -14 and -16 are
   returned only when the address was at hand.
   Its completion may carry any code above; -17 only for https.
   -10: no global block exists, or the client is being shut down together
   with its block (the Java side's uninit, unload, a second load); such a
   request never opens. A request
   that cannot be sent as it stands is refused with -14 before any slot is
   taken: a URL that is not "http://" or "https://" (port 443 unless given)
   with a host (letters, digits, '-', '.',
   '_', or an IPv6 literal in brackets), an optional port of 1..65535 and an
   optional path from '/'; a URL holding a control byte or a space; header
   lines that are not whole "name: value" CR LF lines free of other CR, LF and
   control bytes (tab allowed); a method other than 0, 1, 2; a negative
   length, or a length given without its data. The caller keeps everything it
   passed whenever the result is negative. */
AD_API int32_t ToviAd_SendHttpRequest(const AdHttpReq* req, AdHttpProgressCb progress,
                                      AdHttpResultCb result_cb);
/* Ends a request at once without a callback; also releases a completed one.
   Ids outside 0..19, free slots and slots still being placed are ignored. */
AD_API void ToviAd_CancelHttpRequest(int32_t http_id);
/* ToviAd_CancelHttpRequest on the result's http_id. */
AD_API void AdHttpResultNotify(AdHttpResult* result);
/* Suppresses the completion callbacks of every open request of req_object. */
AD_API void ToviAd_CancelHttpByReqObject(void* req_object);

/* Socket adaptor. Plain descriptors; nothing here keeps state but the
   readiness sets of the wait, which are per thread. */
/* Returns p; does nothing else. */
AD_API void* ToviAd_adaptor_http_init(void* p);
/* A new IPv4 TCP socket, or a negative value. */
AD_API int32_t ToviAd_adaptor_http_create(void);
/* Resolves host to its first IPv4 address, written as a 16-byte sockaddr_in
   (port in network order) to addr_out; 0, or -1 when it cannot be resolved. */
AD_API int32_t ToviAd_adaptor_http_gethostbyname(const char* host, void* addr_out, int32_t port);
/* Makes sock non-blocking and starts connecting it to the IPv4 address held
   in addr (bytes 4..7) and port: -2 under way (or made), -1 failed with the
   socket closed. */
AD_API int32_t ToviAd_adaptor_http_connect(int32_t sock, const void* addr, int32_t port);
/* Waits up to 25 s until sock is readable or writable: select's count (>0
   ready, 0 nothing), -1 on error or for a descriptor outside 0..1023. */
AD_API int32_t ToviAd_adaptor_http_select(int32_t sock);
/* After this thread's last wait: 1 when sock was writable (selector != 0) or
   readable (selector 0), else 0. */
AD_API int32_t ToviAd_adaptor_http_ISSET(int32_t sock, int32_t selector);
/* One send that never raises SIGPIPE; the system's result. */
AD_API int32_t ToviAd_adaptor_http_send(int32_t sock, const void* data, int32_t len);
/* One receive; bytes read, 0 when the peer closed, negative on error. */
AD_API int32_t ToviAd_adaptor_http_rcv(int32_t sock, void* buffer, int32_t size);
/* Closes the descriptor; the system's result. */
AD_API int32_t ToviAd_adaptor_socket_close(int32_t sock);
/* Starts start(arg) on a new thread with default attributes; stores its id
   through id_out (when not null) and returns it (0 when none started). */
AD_API pthread_t Toviad_adaptor_http_thread(void* (*start)(void*), void* arg, pthread_t* id_out);

AD_EXTERN_C_END

#endif
