# Fails unless the library's dynamic symbol table defines exactly the nine
# zd functions.
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(defined "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) ([A-Za-z]) ")
    set(name "${CMAKE_MATCH_1}")
    set(kind "${CMAKE_MATCH_2}")
    # Version nodes and linker-made markers are not symbols of ours.
    if(kind STREQUAL "A")
      continue()
    endif()
    list(APPEND defined "${name}")
  endif()
endforeach()
list(SORT defined)
set(expected zdAddTwo zdCreateServer zdDestroyServer zdGetListenPort zdSendMessage
             zdSetLogFunc zdTestCallback zdTestCallbackWithInt zdTestCallbackWithStr)
if(NOT defined STREQUAL expected)
  message(FATAL_ERROR "exported: ${defined}\nexpected: ${expected}")
endif()
message(STATUS "exports: ${defined}")
