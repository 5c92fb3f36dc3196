# Test helpers: every test source file becomes its own GoogleTest program, so one
# unfinished file never keeps the other tests of a library from building.
if(OSTREL_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# The command that runs a test under an X server of its own (testing/with_xvfb.sh): the server
# picks a free display number itself and is stopped when the test ends, so tests that need a
# display run side by side, here and with whatever else starts X servers on the machine. The
# screen is 1366x768x24 unless "-s WIDTHxHEIGHTxDEPTH" follows.
set(OSTREL_WITH_XVFB bash ${PROJECT_SOURCE_DIR}/testing/with_xvfb.sh)

# Sanitizer settings are compiled into the test programs (sanitizer_defaults.cpp), so that
# ctest's environment carries only what a library's tests add: gtest_discover_tests passes
# at most one ENVIRONMENT entry through.
set(OSTREL_SANITIZER_DEFAULTS ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp)

# ostrel_add_tests(PREFIX <name> SOURCES <files...> LIBS <targets...>
#                  [ENV <VAR=value...>] [FIXTURES <ctest fixtures the tests need>]
#                  [TIMEOUT <seconds each test may take; 300 by default>])
function(ostrel_add_tests)
  if(NOT OSTREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "PREFIX;TIMEOUT" "SOURCES;LIBS;ENV;FIXTURES" ${ARGN})
  list(LENGTH T_ENV env_count)
  if(env_count GREATER 1)
    message(FATAL_ERROR "ostrel_add_tests: one ENV entry at most (gtest_discover_tests drops the rest)")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    list(APPEND properties ENVIRONMENT "${T_ENV}")
  endif()
  if(T_FIXTURES)
    list(APPEND properties FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  foreach(src IN LISTS T_SOURCES)
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${T_PREFIX}_${stem})
    add_executable(${exe} ${src})
    if(OSTREL_SANITIZE)
      target_sources(${exe} PRIVATE ${OSTREL_SANITIZER_DEFAULTS})
    endif()
    target_link_libraries(${exe} PRIVATE ${T_LIBS} ostrel_testkit GTest::gtest GTest::gtest_main GTest::gmock)
    # Listing a program's tests is quick, but on a loaded machine a sanitizer build's start
    # alone can pass the default 5 seconds, and a failed listing stops the whole ctest run.
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_PREFIX "${T_PREFIX}."
      PROPERTIES ${properties})
  endforeach()
endfunction()

# ostrel_add_tests_in_zone(<existing test exe> <zone>): runs the same program once more
# with TZ set, as a single ctest entry.
function(ostrel_add_tests_in_zone exe zone)
  if(NOT OSTREL_TESTS)
    return()
  endif()
  string(REPLACE "/" "_" zone_id ${zone})
  add_test(NAME ${exe}.TZ_${zone_id} COMMAND ${exe})
  set_tests_properties(${exe}.TZ_${zone_id} PROPERTIES ENVIRONMENT "TZ=${zone}" TIMEOUT 300)
endfunction()

# ostrel_add_qt_tests(PREFIX <name> SOURCES <files...> LIBS <targets...> [FIXTURES <fixtures>]):
# every source file is a Qt Test program (QTEST_MAIN), run as one ctest entry on the offscreen
# platform, so no widget test needs a display.
function(ostrel_add_qt_tests)
  if(NOT OSTREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "PREFIX" "SOURCES;LIBS;FIXTURES" ${ARGN})
  foreach(src IN LISTS T_SOURCES)
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${T_PREFIX}_${stem})
    add_executable(${exe} ${src})
    set_target_properties(${exe} PROPERTIES AUTOMOC ON)
    if(OSTREL_SANITIZE)
      target_sources(${exe} PRIVATE ${OSTREL_SANITIZER_DEFAULTS})
    endif()
    target_link_libraries(${exe} PRIVATE ${T_LIBS} ostrel_testkit Qt5::Test)
    add_test(NAME ${T_PREFIX}.${stem} COMMAND ${exe})
    set(properties TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    if(T_FIXTURES)
      list(APPEND properties FIXTURES_REQUIRED "${T_FIXTURES}")
    endif()
    set_tests_properties(${T_PREFIX}.${stem} PROPERTIES ${properties})
  endforeach()
endfunction()
