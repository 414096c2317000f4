# Installing and packaging, included by CMakeLists.txt after the program.
#
# cmake --install (make install) puts the program, its manual pages (English
# and zh_CN) and both READMEs under the prefix, in the GNU directories. CPack
# (make package) makes the Debian package of a Linux build and the zip of a
# Windows build. The version is the project's, shown only in the package
# names and their metadata (and the manual pages' footer).
include(GNUInstallDirs)

set(PHONEBOOK_MAINTAINER "phonebook maintainers <maintainers@users.noreply.c-seed-3c76572c.example>"
  CACHE STRING "The packages' maintainer, name and address")

set(PHONEBOOK_PACKAGING ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(PHONEBOOK_DOCS README.md README.zh-CN.md)

if(WIN32)
  # The zip: one folder, the program and its READMEs side by side, and a
  # README.txt that Notepad on a Simplified-Chinese system reads (GBK, CRLF).
  set(PHONEBOOK_README_TXT ${CMAKE_CURRENT_BINARY_DIR}/README.txt)
  find_program(PHONEBOOK_ICONV iconv REQUIRED)
  add_custom_command(
    OUTPUT ${PHONEBOOK_README_TXT}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PHONEBOOK_PACKAGING}/README.txt -DOUTPUT=${PHONEBOOK_README_TXT}
            -DICONV=${PHONEBOOK_ICONV} -P ${PHONEBOOK_PACKAGING}/windows_text.cmake
    DEPENDS ${PHONEBOOK_PACKAGING}/README.txt ${PHONEBOOK_PACKAGING}/windows_text.cmake
    COMMENT "Writing README.txt in GBK with CRLF line ends")
  add_custom_target(phonebook_docs ALL DEPENDS ${PHONEBOOK_README_TXT})
  install(TARGETS phonebook RUNTIME DESTINATION .)
  install(FILES ${PHONEBOOK_DOCS} ${PHONEBOOK_README_TXT} DESTINATION .)
else()
  # The manual pages, with the version put in, compressed as Debian wants
  # them (gzip -n: no name or time stamp, so the same page gives the same bytes).
  find_program(PHONEBOOK_GZIP gzip REQUIRED)
  set(PHONEBOOK_MAN_PAGES)
  foreach(lang IN ITEMS en zh_CN)
    if(lang STREQUAL "en")
      set(page_source man/phonebook.1.in)
      set(page_dir ${CMAKE_INSTALL_MANDIR}/man1)
    else()
      set(page_source man/${lang}/phonebook.1.in)
      set(page_dir ${CMAKE_INSTALL_MANDIR}/${lang}/man1)
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${lang}/phonebook.1)
    configure_file(${page_source} ${page} @ONLY)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${PHONEBOOK_GZIP} -9 -n -k -f ${page}
      DEPENDS ${page}
      COMMENT "Compressing the manual page phonebook(1), ${lang}")
    list(APPEND PHONEBOOK_MAN_PAGES ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${page_dir})
  endforeach()
  add_custom_target(phonebook_docs ALL DEPENDS ${PHONEBOOK_MAN_PAGES})
  install(TARGETS phonebook RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PHONEBOOK_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # What a Debian package holds besides: the copyright notice and, for a
  # package without a Debian revision, the changelog. Only the package
  # installs them (component debian), not a plain install.
  set(PHONEBOOK_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog)
  configure_file(${PHONEBOOK_PACKAGING}/changelog.in ${PHONEBOOK_CHANGELOG} @ONLY)
  add_custom_command(
    OUTPUT ${PHONEBOOK_CHANGELOG}.gz
    COMMAND ${PHONEBOOK_GZIP} -9 -n -k -f ${PHONEBOOK_CHANGELOG}
    DEPENDS ${PHONEBOOK_CHANGELOG}
    COMMENT "Compressing the Debian changelog")
  add_custom_target(phonebook_debian_docs ALL DEPENDS ${PHONEBOOK_CHANGELOG}.gz)
  install(FILES ${PHONEBOOK_PACKAGING}/copyright ${PHONEBOOK_CHANGELOG}.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
endif()

# ---- CPack ---------------------------------------------------------------------
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PHONEBOOK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console contact book of mobile numbers, in Chinese (GBK)")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PHONEBOOK_PACKAGING}/description.txt)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends from the libraries the program links (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # One package of the plain install and the Debian files.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL Unspecified debian)
endif()
include(CPack)
