# The one Wine session of a test run, shared by every Windows test program:
# wine.prefix makes the private prefix (once per build tree) and starts the
# session, wine.shutdown stops it. Tests that run under Wine require the
# fixture "wine" and find the session's folder in QUMA_WINE_STATE_DIR.
set(QUMA_WINE_STATE_DIR ${CMAKE_BINARY_DIR}/tests/wine)
set(QUMA_WINE_SESSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/wine_session.sh)

function(quma_add_wine_fixture)
  # Tests are named per directory, so the guard is a global property.
  get_property(defined GLOBAL PROPERTY QUMA_WINE_FIXTURE_DEFINED)
  if(defined)
    return()
  endif()
  set_property(GLOBAL PROPERTY QUMA_WINE_FIXTURE_DEFINED TRUE)
  add_test(NAME wine.prefix
    COMMAND bash ${QUMA_WINE_SESSION_SCRIPT} --state ${QUMA_WINE_STATE_DIR} prefix)
  add_test(NAME wine.shutdown
    COMMAND bash ${QUMA_WINE_SESSION_SCRIPT} --state ${QUMA_WINE_STATE_DIR} shutdown)
  set_tests_properties(wine.prefix PROPERTIES
    FIXTURES_SETUP wine TIMEOUT 120 SKIP_RETURN_CODE 77)
  set_tests_properties(wine.shutdown PROPERTIES
    FIXTURES_CLEANUP wine TIMEOUT 30 SKIP_RETURN_CODE 77)
endfunction()
