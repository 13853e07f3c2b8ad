/*
 * zdmsg: the local message server between the desktop client and its
 * companion streaming client.
 *
 * One server serves one TCP client at a time on 127.0.0.1, and only a
 * process that runs as the same user as the server; others are closed with
 * a log line before any callback. Packets carry an
 * 8-byte header (reserved, key, type, length; little-endian) and a payload.
 * The key byte only frames the payload (XOR with the byte when it is not 0);
 * it gives no secrecy.
 *
 * Threads: every function runs on the caller's thread. The server's
 * connected, disconnected and message callbacks run on its own I/O thread.
 * Texts handed to callbacks belong to the library and stay valid until 100
 * later texts of the same kind (messages, log lines); texts passed in are
 * copied before the call returns. No callback of a server comes after
 * zdDestroyServer has returned.
 *
 * This header is the single definition of the interface: the library
 * implements it and callers that bind the library at run time use the
 * function pointer types below.
 */
#ifndef ZDMSG_H
#define ZDMSG_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(ZDMSG_BUILDING)
#    define ZDMSG_API __declspec(dllexport)
#  else
#    define ZDMSG_API __declspec(dllimport)
#  endif
#else
#  define ZDMSG_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque server handle. */
typedef struct ZdServer ZdServer;

/* Connected and disconnected notifications; zdTestCallback. */
typedef void (*ZdNotifyFunc)(void);
/* Message texts and log texts (NUL-terminated, 8-bit); zdTestCallbackWithStr. */
typedef void (*ZdTextFunc)(const char* text);
/* zdTestCallbackWithInt. */
typedef void (*ZdIntFunc)(int32_t value);

/* Stores the log callback (null switches logging off). Call it before
 * creating a server: it is not synchronised with threads that are logging. */
ZDMSG_API void zdSetLogFunc(ZdTextFunc log);

/* Creates a server listening on 127.0.0.1, trying port, port + 1, ... (20
 * attempts). Blocks until listening has been tried. Null when a callback is
 * null or no attempt succeeded. */
ZDMSG_API ZdServer* zdCreateServer(uint16_t port, ZdNotifyFunc on_connected,
                                   ZdNotifyFunc on_disconnected,
                                   ZdTextFunc on_message);

/* The port the server is bound to; 0 for a null server. */
ZDMSG_API uint16_t zdGetListenPort(ZdServer* server);

/* Copies the text and queues it as one message packet to the current
 * client; returns without waiting for the write. Null arguments do nothing. */
ZDMSG_API void zdSendMessage(ZdServer* server, const char* text);

/* Closes every connection and ends the I/O thread, then returns. Null does
 * nothing; called on the server's own I/O thread it only logs. */
ZDMSG_API void zdDestroyServer(ZdServer* server);

/* Entries that let a caller check its binding. Null functions do nothing. */
ZDMSG_API int32_t zdAddTwo(int32_t a);
ZDMSG_API void zdTestCallback(ZdNotifyFunc fn);
ZDMSG_API void zdTestCallbackWithInt(int32_t a, ZdIntFunc fn);
ZDMSG_API void zdTestCallbackWithStr(ZdTextFunc fn);

/* Function pointer types for run-time binding (dlsym / GetProcAddress). */
typedef void (*ZdSetLogFuncFn)(ZdTextFunc log);
typedef ZdServer* (*ZdCreateServerFn)(uint16_t port, ZdNotifyFunc on_connected,
                                      ZdNotifyFunc on_disconnected,
                                      ZdTextFunc on_message);
typedef uint16_t (*ZdGetListenPortFn)(ZdServer* server);
typedef void (*ZdSendMessageFn)(ZdServer* server, const char* text);
typedef void (*ZdDestroyServerFn)(ZdServer* server);
typedef int32_t (*ZdAddTwoFn)(int32_t a);
typedef void (*ZdTestCallbackFn)(ZdNotifyFunc fn);
typedef void (*ZdTestCallbackWithIntFn)(int32_t a, ZdIntFunc fn);
typedef void (*ZdTestCallbackWithStrFn)(ZdTextFunc fn);

#ifdef __cplusplus
}
#endif

#endif /* ZDMSG_H */
