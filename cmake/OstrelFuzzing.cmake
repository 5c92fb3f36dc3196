# libFuzzer targets, built only when asked (-DOSTREL_FUZZ=ON) and only with clang:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DOSTREL_FUZZ=ON -DOSTREL_SANITIZE=ON
#   ninja -C build-fuzz asnt_record_memory_fuzz tarnic_signeddata_file_fuzz ...
#   build-fuzz/bin/tarnic_signeddata_memory_fuzz -max_total_time=180 -max_len=16384 CORPUS tarnic/tests/fixtures
# (test fixtures serve as seeds; new inputs go to the CORPUS folder).
if(OSTREL_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "OSTREL_FUZZ needs clang; the fuzz targets are left out")
endif()

# ostrel_add_fuzzers(<library>): every fuzz/*_fuzz.cpp of the calling folder becomes the
# program <library>_<name>, linked with the library, which carries the coverage the fuzzer
# steers by.
function(ostrel_add_fuzzers library)
  if(NOT OSTREL_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(src IN LISTS fuzzers)
    get_filename_component(stem ${src} NAME_WE)
    add_executable(${library}_${stem} ${src})
    target_compile_options(${library}_${stem} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${library}_${stem} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${library}_${stem} PRIVATE ${library})
  endforeach()
endfunction()
