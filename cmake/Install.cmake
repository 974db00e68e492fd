# What `cmake --install` (and `make install`) puts under the prefix: the
# public and platform headers under include/aaa_conf/, libaaa_conf.so.2 with
# its development link, the aaaconf tool with its man page and bash
# completion, the JSON Schema of its configuration documents, a pkg-config
# file and a CMake package (find_package(aaa_conf) gives aaa_conf::aaa_conf).
include(CMakePackageConfigHelpers)

set(AAA_CONF_HEADER_DIR ${PROJECT_SOURCE_DIR}/feature/security/aaa/conf/include/aaa_conf)
set(AAA_CONF_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/aaa_conf)

install(FILES ${AAA_CONF_HEADER_DIR}/aaa_conf.h ${AAA_CONF_HEADER_DIR}/export.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/aaa_conf)
install(DIRECTORY ${AAA_CONF_HEADER_DIR}/platform/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/aaa_conf/platform
        FILES_MATCHING PATTERN "*.h")

install(TARGETS aaa_conf aaa_conf_headers EXPORT aaa_confTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET aaaconf)
  install(TARGETS aaaconf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/tools/aaaconf/aaaconf.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/aaaconf/aaaconf.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME aaaconf)
endif()
# The JSON Schema of the configuration document export writes and apply reads.
install(FILES ${PROJECT_SOURCE_DIR}/tools/aaaconf/aaa_conf_config.schema.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/aaa_conf)

install(EXPORT aaa_confTargets NAMESPACE aaa_conf:: DESTINATION ${AAA_CONF_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/aaa_confConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/aaa_confConfig.cmake
                              INSTALL_DESTINATION ${AAA_CONF_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/aaa_confConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/aaa_confConfig.cmake
              ${PROJECT_BINARY_DIR}/aaa_confConfigVersion.cmake
        DESTINATION ${AAA_CONF_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so the tree stays
# usable wherever `cmake --install --prefix` puts it.
file(RELATIVE_PATH AAA_CONF_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
configure_file(${CMAKE_CURRENT_LIST_DIR}/aaa_conf.pc.in ${PROJECT_BINARY_DIR}/aaa_conf.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/aaa_conf.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
