/* A library named zdmsg.dll planted in the working folder: the app must never
   load it. It has none of zdmsg's exports. */
__declspec(dllexport) int planted_marker(void) { return 42; }
