# The toolchain moved to ../../cmake/ (shared with zdmsg); build trees
# configured before the move still name this path.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/mingw-w64-x86_64.cmake)
