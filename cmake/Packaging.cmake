# Installing and packaging, included by CMakeLists.txt after the program.
#
# cmake --install (make install) puts the program, its manual pages (English
# and zh_CN) and both READMEs under the prefix, in the GNU directories. CPack
# (make package) makes the Debian package of a Linux build and the zip of a
# Windows build. The version is the project's, shown only in the package
# names and their metadata (and the manual pages' footer and the Windows
# version resource).
include(GNUInstallDirs)

set(PHONEBOOK_MAINTAINER "phonebook maintainers <maintainers@users.noreply.c-seed-3c76572c.example>"
  CACHE STRING "The packages' maintainer, name and address")

set(PHONEBOOK_PACKAGING ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(PHONEBOOK_DOCS README.md README.zh-CN.md)
set(PHONEBOOK_SUMMARY "console contact book of mobile numbers, in Chinese (GBK)")
# The program's Chinese name, and the summary in Chinese: the Windows version
# resource's Chinese block.
set(PHONEBOOK_NAME_ZH "手机通讯录管理系统")
set(PHONEBOOK_SUMMARY_ZH "${PHONEBOOK_NAME_ZH}，控制台里的中文（GBK）通讯录")

# The licence is LICENSE alone: its copyright line and its permission text
# make the package's copyright file and the Windows version resource.
set(PHONEBOOK_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PHONEBOOK_LICENSE})
file(READ ${PHONEBOOK_LICENSE} PHONEBOOK_LICENSE_TEXT)
if(NOT PHONEBOOK_LICENSE_TEXT MATCHES "\n(Copyright \\(c\\) ([^\n]+))\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no line 'Copyright (c) YEAR HOLDERS' before the licence's text")
endif()
set(PHONEBOOK_COPYRIGHT ${CMAKE_MATCH_1})
set(PHONEBOOK_COPYRIGHT_HOLDERS ${CMAKE_MATCH_2})
set(PHONEBOOK_PERMISSION ${CMAKE_MATCH_3})

if(WIN32)
  # The program says what it is: a version resource and a manifest naming
  # the Windows versions it is made for.
  enable_language(RC)
  set(PHONEBOOK_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/phonebook.manifest)
  configure_file(${PHONEBOOK_PACKAGING}/phonebook.manifest.in ${PHONEBOOK_MANIFEST} @ONLY)
  configure_file(${PHONEBOOK_PACKAGING}/phonebook.rc.in ${CMAKE_CURRENT_BINARY_DIR}/phonebook.rc @ONLY)
  target_sources(phonebook PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/phonebook.rc)
  set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/phonebook.rc APPEND PROPERTY OBJECT_DEPENDS ${PHONEBOOK_MANIFEST})

  # The zip: one folder, the program and its READMEs side by side, and a
  # README.txt that Notepad on a Simplified-Chinese system reads (GBK, CRLF),
  # with the licence beside them, for Notepad too (CRLF).
  find_program(PHONEBOOK_ICONV iconv REQUIRED)
  set(PHONEBOOK_WINDOWS_TEXTS)
  foreach(text IN ITEMS packaging/README.txt LICENSE)
    get_filename_component(name ${text} NAME_WE)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.txt)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/${text} -DOUTPUT=${output}
              -DICONV=${PHONEBOOK_ICONV} -P ${PHONEBOOK_PACKAGING}/windows_text.cmake
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${text} ${PHONEBOOK_PACKAGING}/windows_text.cmake
      COMMENT "Writing ${name}.txt in GBK with CRLF line ends")
    list(APPEND PHONEBOOK_WINDOWS_TEXTS ${output})
  endforeach()
  add_custom_target(phonebook_docs ALL DEPENDS ${PHONEBOOK_WINDOWS_TEXTS})
  install(TARGETS phonebook RUNTIME DESTINATION .)
  install(FILES ${PHONEBOOK_DOCS} ${PHONEBOOK_WINDOWS_TEXTS} DESTINATION .)
else()
  # gzip -9 -n: no name or time stamp, so the same text gives the same bytes.
  find_program(PHONEBOOK_GZIP gzip REQUIRED)
  set(PHONEBOOK_COMPRESSED)
  # phonebook_gzip FILE: FILE.gz, made at build time.
  function(phonebook_gzip file)
    get_filename_component(name ${file} NAME)
    add_custom_command(
      OUTPUT ${file}.gz
      COMMAND ${PHONEBOOK_GZIP} -9 -n -k -f ${file}
      DEPENDS ${file}
      COMMENT "Compressing ${name}")
    set(PHONEBOOK_COMPRESSED ${PHONEBOOK_COMPRESSED} ${file}.gz PARENT_SCOPE)
  endfunction()

  # The manual pages, with the version put in, compressed as Debian wants them.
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
    phonebook_gzip(${page})
    install(FILES ${page}.gz DESTINATION ${page_dir})
  endforeach()

  # The READMEs, compressed when over 4 KB, as Debian lays documents out.
  foreach(doc IN LISTS PHONEBOOK_DOCS)
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${doc})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(SIZE ${source} size)
    if(size GREATER 4096)
      set(copy ${CMAKE_CURRENT_BINARY_DIR}/doc/${doc})
      configure_file(${source} ${copy} COPYONLY)
      phonebook_gzip(${copy})
      install(FILES ${copy}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
    else()
      install(FILES ${source} DESTINATION ${CMAKE_INSTALL_DOCDIR})
    endif()
  endforeach()
  install(TARGETS phonebook RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # What a Debian package holds besides: the copyright file in the machine-
  # readable format, for a package without a Debian revision the changelog,
  # and lintian's override of what it cannot see. Only the package installs
  # them (component debian), not a plain install.
  set(PHONEBOOK_COPYRIGHT_FILE ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright)
  string(REGEX REPLACE "\n" "\n " PHONEBOOK_DEP5_LICENSE " ${PHONEBOOK_PERMISSION}")
  string(REGEX REPLACE "\n \n" "\n .\n" PHONEBOOK_DEP5_LICENSE "${PHONEBOOK_DEP5_LICENSE}")
  configure_file(${PHONEBOOK_PACKAGING}/copyright.in ${PHONEBOOK_COPYRIGHT_FILE} @ONLY)
  set(PHONEBOOK_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog)
  configure_file(${PHONEBOOK_PACKAGING}/changelog.in ${PHONEBOOK_CHANGELOG} @ONLY)
  phonebook_gzip(${PHONEBOOK_CHANGELOG})
  install(FILES ${PHONEBOOK_COPYRIGHT_FILE} ${PHONEBOOK_CHANGELOG}.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${PHONEBOOK_PACKAGING}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME ${PROJECT_NAME} COMPONENT debian EXCLUDE_FROM_ALL)
  add_custom_target(phonebook_docs ALL DEPENDS ${PHONEBOOK_COMPRESSED})
endif()

# ---- CPack ---------------------------------------------------------------------
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PHONEBOOK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PHONEBOOK_SUMMARY})
# Not CPack's: for packaging/check_packages.sh, which reads the exe's
# Chinese version block back.
set(CPACK_PHONEBOOK_NAME_ZH ${PHONEBOOK_NAME_ZH})
set(CPACK_PHONEBOOK_SUMMARY_ZH ${PHONEBOOK_SUMMARY_ZH})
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
  set(CPACK_PRE_BUILD_SCRIPTS ${PHONEBOOK_PACKAGING}/strip_comments.cmake)
  set(CPACK_PHONEBOOK_OBJCOPY ${CMAKE_OBJCOPY})
endif()
include(CPack)
