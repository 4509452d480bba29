# The Windows build's installation and package. `cpack -G ZIP` in the build
# folder makes lumpweld-VERSION-win64.zip: one folder with lumpweld.exe, the
# README, the licence (COPYING, which `lumpweld -V` names) and the manual
# page as plain text (lumpweld.txt), for a user with no man reader.
configure_file(${PROJECT_SOURCE_DIR}/man/lumpweld.1 ${PROJECT_BINARY_DIR}/man/lumpweld.1 @ONLY)
find_program(LUMPWELD_GROFF groff)
if(LUMPWELD_GROFF)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/lumpweld.txt
    COMMAND ${LUMPWELD_GROFF} -t -man -Tascii -P-cbou ${PROJECT_BINARY_DIR}/man/lumpweld.1 > ${PROJECT_BINARY_DIR}/lumpweld.txt
    DEPENDS ${PROJECT_BINARY_DIR}/man/lumpweld.1 VERBATIM)
  add_custom_target(lumpweld_manual_text ALL DEPENDS ${PROJECT_BINARY_DIR}/lumpweld.txt)
  install(FILES ${PROJECT_BINARY_DIR}/lumpweld.txt DESTINATION .)
else()
  message(STATUS "groff not found: the package has no manual page as text (Debian: apt-get install groff-base)")
endif()
install(TARGETS lumpweld RUNTIME DESTINATION .)
install(FILES README.md COPYING DESTINATION .)

set(CPACK_PACKAGE_NAME lumpweld)
set(CPACK_PACKAGE_VENDOR "lumpweld developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "join WAD files of Doom-engine games into one")
set(CPACK_PACKAGE_FILE_NAME lumpweld-${PROJECT_VERSION}-win64)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/COPYING)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)
include(CPack)
