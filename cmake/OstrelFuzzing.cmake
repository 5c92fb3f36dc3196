# libFuzzer targets, built only when asked (-DOSTREL_FUZZ=ON) and only with clang:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DOSTREL_FUZZ=ON -DOSTREL_SANITIZE=ON
#   ninja -C build-fuzz asnt_record_memory_fuzz tarnic_signeddata_file_fuzz ...
#   build-fuzz/bin/tarnic_signeddata_memory_fuzz -max_total_time=180 -max_len=16384 CORPUS tarnic/tests/fixtures
# (test fixtures serve as seeds; new inputs go to the CORPUS folder).
#
# The targets of the outside input the platform layer and the libraries parse:
#   ostrelplatform_certificate_fuzz   CertCreateCertificateContext and every reader of a certificate,
#                                     its chain too (KESTRUM_TEST_PKI=PKI: that PKI's stores)
#   ostrelplatform_crl_fuzz           CertCreateCRLContext, the CRL's scope, CRLs in a store
#   ostrelplatform_decodeobject_fuzz  CryptDecodeObject of each structure type, CertNameToStr,
#                                     CryptFormatObject
#   ostrelplatform_properties_fuzz    the property file beside a certificate in a system store
#   ostrelplatform_keycontainer_fuzz  the key-container file, opened by each provider family
#   tarnic_decrypt_fuzz               EnvelopedData content decrypted with keys built into the target
#                                     and with the fixtures' recipients
#   velloc_namedecoder_fuzz           directory names and GeneralNames as text
#   pomrel_tspresponse_fuzz           time-stamp responses, PKI status and their parts
#   ostrel_engine_unzip_fuzz          ZIP archives unpacked as the program's tasks unpack them,
#                                     flat and entry by entry: nothing written outside the target
# Their seeds come from the tests' fixtures and the crypto library's test PKI (ctest leaves it
# in BUILD/kestrum/test-pki; kestrum/tests/support/make_pki.sh makes one anywhere):
#   scripts/fuzz-seeds.sh build/kestrum/test-pki SEEDS
#   build-fuzz/bin/ostrelplatform_certificate_fuzz -max_total_time=300 CORPUS SEEDS/certificate
# (each target's seed folder is named after its source, without "_fuzz"). Run one target per
# core at the most, without -jobs/-workers.
if(OSTREL_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "OSTREL_FUZZ needs clang; the fuzz targets are left out")
endif()

# ostrel_add_fuzzers(<library>): every fuzz/*_fuzz.cpp of the calling folder becomes the
# program <library>_<name>, linked with the library, which carries the coverage the fuzzer
# steers by, and given the shared helpers of testing/include (ostrel/fuzzkit.h).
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
    target_link_libraries(${library}_${stem} PRIVATE ${library} ostrel_testkit)
  endforeach()
endfunction()
