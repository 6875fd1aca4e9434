# The Windows tests run under Wine, one at a time, in sealed prefixes inside the build folder: a
# 64-bit Windows (wine/) for every test, and a 32-bit Windows (wine32/) for the end-to-end runs
# that need one. The prefixes are made and sealed at build time (target wine_prefix), before any
# test runs; one CTest fixture per prefix starts its Wine session (and Xvfb) before the tests and
# stops it after them.
set(ZP_WINE_ROOT ${CMAKE_BINARY_DIR}/wine)
set(ZP_WINE_ROOT32 ${CMAKE_BINARY_DIR}/wine32)
set(ZP_WINE_TOOLS ${PROJECT_SOURCE_DIR}/tests/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZP_WINE_TOOLS}/wine-run ${ZP_WINE_ROOT})

# The 32-bit prefix serves only optional runs: a machine that leaves them out (tests/wine/left-out)
# does not make it.
add_custom_target(wine_prefix ALL
  COMMAND ${ZP_WINE_TOOLS}/prefix-create ${ZP_WINE_ROOT} win64
  COMMAND ${ZP_WINE_TOOLS}/prefix-create ${ZP_WINE_ROOT32} win32 optional
  USES_TERMINAL
  COMMENT "Creating and sealing the Wine prefixes")

# Fixture `wine` is the session of the 64-bit prefix, `wine32` that of the 32-bit one.
foreach(fixture wine wine32)
  if(fixture STREQUAL wine)
    set(prefix ${ZP_WINE_ROOT} win64)
  else()
    set(prefix ${ZP_WINE_ROOT32} win32 optional)
  endif()
  list(GET prefix 0 root)
  add_test(NAME ${fixture}.session.start COMMAND ${ZP_WINE_TOOLS}/session-start ${prefix})
  add_test(NAME ${fixture}.session.stop COMMAND ${ZP_WINE_TOOLS}/session-stop ${root})
  set_tests_properties(${fixture}.session.start PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 3600
                       RESOURCE_LOCK wine)
  set_tests_properties(${fixture}.session.stop PROPERTIES FIXTURES_CLEANUP ${fixture}
                       RESOURCE_LOCK wine)
endforeach()

# zp_add_wine_test(NAME name COMMAND target [ARGS ...] [COPY files ...] [TIMEOUT seconds]
#                  [PREFIX win64|win32] [VERSION name] [OPTIONAL])
# PREFIX: the Windows it runs on (64-bit by default); VERSION: the Windows version Wine reports
# to the programs the test starts (winxp, win2k, win8...; the prefix's default when none);
# OPTIONAL: a run that a machine where a Wine process takes about a minute leaves out (it says
# so in the test's output; ZP_WINE_MATRIX=full runs it all the same).
function(zp_add_wine_test)
  cmake_parse_arguments(T "OPTIONAL" "NAME;COMMAND;TIMEOUT;PREFIX;VERSION" "ARGS;COPY" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  if(T_PREFIX STREQUAL win32)
    add_test(NAME ${T_NAME}
             COMMAND ${ZP_WINE_TOOLS}/wine-run ${ZP_WINE_ROOT32} $<TARGET_FILE:${T_COMMAND}>
                     ${T_ARGS})
    set(fixture wine32)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_COMMAND} ${T_ARGS})
    set(fixture wine)
  endif()
  list(JOIN T_COPY ":" copy)
  set(environment "ZP_WINE_COPY=${copy}" "ZP_WINE_TIMEOUT=${T_TIMEOUT}" "ZP_WINE_TEST=${T_NAME}")
  if(T_VERSION)
    list(APPEND environment "ZP_WINDOWS_VERSION=${T_VERSION}")
  endif()
  if(T_OPTIONAL)
    list(APPEND environment "ZP_WINE_OPTIONAL=1")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED ${fixture} RESOURCE_LOCK wine
                       TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${environment}"
                       SKIP_RETURN_CODE 77)
  add_dependencies(${T_COMMAND} wine_prefix)
endfunction()
