# The one Wine session of a test run, shared by every Windows test program:
# wine.prefix makes the private prefix (once per build tree) and starts the
# session, wine.shutdown stops it. Tests that run under Wine require the
# fixture "wine" and read the session's folder from QUMA_WINE_STATE_DIR.
include_guard(GLOBAL)

set(QUMA_WINE_STATE_DIR ${CMAKE_BINARY_DIR}/tests/wine)
set(QUMA_WINE_SESSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/wine_session.sh)

function(quma_add_wine_fixture)
  if(TEST wine.prefix)
    return()
  endif()
  add_test(NAME wine.prefix
    COMMAND bash ${QUMA_WINE_SESSION_SCRIPT} --state ${QUMA_WINE_STATE_DIR} prefix)
  add_test(NAME wine.shutdown
    COMMAND bash ${QUMA_WINE_SESSION_SCRIPT} --state ${QUMA_WINE_STATE_DIR} shutdown)
  set_tests_properties(wine.prefix PROPERTIES
    FIXTURES_SETUP wine TIMEOUT 120 SKIP_RETURN_CODE 77)
  set_tests_properties(wine.shutdown PROPERTIES
    FIXTURES_CLEANUP wine TIMEOUT 30 SKIP_RETURN_CODE 77)
endfunction()
