# aaa_test(NAME <exe> SOURCES <files...> LIBS <targets...>)
# A GoogleTest executable; every test case runs as its own ctest test, so
# process-wide library state starts fresh in each. Object libraries must be
# listed directly in LIBS: their objects do not pass through other targets.
function(aaa_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT AAA_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} aaa_conf_headers GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${T_NAME} TEST_PREFIX "${T_NAME}." DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 120)
endfunction()
