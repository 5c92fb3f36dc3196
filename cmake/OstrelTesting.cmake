# Test helpers: every test source file becomes its own GoogleTest program, so one
# unfinished file never keeps the other tests of a library from building.
if(OSTREL_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# The base library and the ASN.1 toolkit are compiled into every shared library, so a
# program that loads two of them holds two copies of their globals, and the dynamic linker
# binds both to one: AddressSanitizer's default ODR check (level 2) would stop on that;
# level 1 still reports copies whose sizes differ.
set(OSTREL_TEST_ENV
  "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0:detect_odr_violation=1"
  "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")

# ostrel_add_tests(PREFIX <name> SOURCES <files...> LIBS <targets...>
#                  [ENV <VAR=value...>])
function(ostrel_add_tests)
  if(NOT OSTREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "PREFIX" "SOURCES;LIBS;ENV" ${ARGN})
  foreach(src IN LISTS T_SOURCES)
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${T_PREFIX}_${stem})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      TEST_PREFIX "${T_PREFIX}."
      PROPERTIES ENVIRONMENT "${OSTREL_TEST_ENV};${T_ENV}" TIMEOUT 300)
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
  set_tests_properties(${exe}.TZ_${zone_id} PROPERTIES
    ENVIRONMENT "${OSTREL_TEST_ENV};TZ=${zone}" TIMEOUT 300)
endfunction()
