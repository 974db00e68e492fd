# aaa_test(NAME <exe> SOURCES <files...> LIBS <targets...>)
# A GoogleTest executable whose cases derive from aaa_test::Isolated
# (tests/support/isolation.h), so that they pass in any order in one process;
# ctest still runs every case as its own test, so that one case's crash
# fails that case alone. Object libraries must be listed directly in LIBS:
# their objects do not pass through other targets.
function(aaa_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT AAA_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} aaa_test_support aaa_conf_headers GTest::gmock
                        GTest::gtest_main)
  gtest_discover_tests(${T_NAME} TEST_PREFIX "${T_NAME}." DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 120)
endfunction()
