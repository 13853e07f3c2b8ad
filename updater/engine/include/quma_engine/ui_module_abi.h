/*
 * The C interface between the engine and a compiled UI module.
 *
 * A UI module is a Windows DLL (by convention "data\app.so" beside the host
 * executable). The engine loads it by its full path, never by bare name, and
 * looks up the exports below by name. A module lacking one of the three
 * required exports is refused: the engine then does not exist.
 *
 * Threading: every call, in both directions, happens on the thread that owns
 * the host's windows, from inside its message loop. Nothing is called
 * re-entrantly from another thread.
 *
 * Lifetime: quma_ui_create_view is called once; the view it answers lives
 * until quma_ui_destroy_view, after which no other call is made and the DLL
 * is unloaded. Every pointer in QumaUiViewParams is valid only during
 * quma_ui_create_view: a module copies what it keeps. QumaUiHost stays valid
 * until quma_ui_destroy_view returns.
 *
 * Errors never cross this boundary as exceptions; results are codes.
 */
#ifndef QUMA_ENGINE_UI_MODULE_ABI_H_
#define QUMA_ENGINE_UI_MODULE_ABI_H_

#include <stdint.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUMA_UI_ABI_VERSION 1u

/* Result codes of QumaUiHost.invoke_method. */
#define QUMA_UI_OK 0
#define QUMA_UI_NO_SUCH_CHANNEL (-1)
#define QUMA_UI_NO_SUCH_METHOD (-2)
#define QUMA_UI_BAD_ARGUMENT (-3)

/* Services the engine offers to the module. */
typedef struct QumaUiHost {
  uint32_t abi_version; /* QUMA_UI_ABI_VERSION */
  void* context;        /* pass back unchanged as the first argument */
  /*
   * Calls `method` (UTF-8) of the plug-in that serves `channel` (UTF-8) with
   * one integer argument; the plug-in may write one integer to *result
   * (result may be NULL). Answers a QUMA_UI_ result code.
   */
  int32_t (*invoke_method)(void* context, const char* channel,
                           const char* method, int64_t argument,
                           int64_t* result);
  /* Asks for a new frame; quma_ui_draw_frame runs from the message loop. */
  void (*request_frame)(void* context);
} QumaUiHost;

typedef struct QumaUiViewParams {
  uint32_t abi_version; /* QUMA_UI_ABI_VERSION */
  /*
   * The engine's view window: the module's own windows, if any, are created
   * as its children. It may still be hidden and later moved to another
   * parent by the host.
   */
  HWND parent;
  int32_t width;  /* client size of `parent` in physical pixels */
  int32_t height;
  const wchar_t* assets_path;   /* absolute path of the asset folder */
  const wchar_t* icu_data_path; /* absolute path of the ICU data file */
  const char* entry_point;      /* UTF-8; empty for the default entry */
  int32_t argc;                 /* number of entry-point arguments */
  const char* const* argv;      /* UTF-8 arguments; argv[argc] is NULL */
  const QumaUiHost* host;
} QumaUiViewParams;

typedef struct QumaUiView QumaUiView; /* opaque, owned by the module */

/* Required. Creates the view; NULL when the module refuses to run. */
typedef QumaUiView* (*QumaUiCreateViewFn)(const QumaUiViewParams* params);
/*
 * Required. Offers a message of the host's top-level window to the module
 * before the host handles it. Nonzero means handled, with *result set.
 */
typedef int32_t (*QumaUiHandleTopLevelMessageFn)(QumaUiView* view, HWND window,
                                                 UINT message, WPARAM wparam,
                                                 LPARAM lparam,
                                                 LRESULT* result);
/* Required. Destroys the view and every window the module made. */
typedef void (*QumaUiDestroyViewFn)(QumaUiView* view);
/*
 * Optional. Draws one frame into `dc` (a memory DC of the view's client size
 * width x height); the engine then puts the frame on screen.
 */
typedef void (*QumaUiDrawFrameFn)(QumaUiView* view, HDC dc, int32_t width,
                                  int32_t height);
/*
 * Optional. The process's standard streams were reopened (a console was
 * attached); a module with its own C runtime reopens its streams too.
 */
typedef void (*QumaUiSyncOutputStreamsFn)(void);

#define QUMA_UI_CREATE_VIEW_EXPORT "quma_ui_create_view"
#define QUMA_UI_HANDLE_TOP_LEVEL_MESSAGE_EXPORT "quma_ui_handle_top_level_message"
#define QUMA_UI_DESTROY_VIEW_EXPORT "quma_ui_destroy_view"
#define QUMA_UI_DRAW_FRAME_EXPORT "quma_ui_draw_frame"
#define QUMA_UI_SYNC_OUTPUT_STREAMS_EXPORT "quma_ui_sync_output_streams"

#ifdef __cplusplus
}
#endif

#endif /* QUMA_ENGINE_UI_MODULE_ABI_H_ */
