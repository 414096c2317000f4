# Tests of the Windows cross build, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
#
# Listing the tests would mean starting Wine at build time, and one
# process per test costs a Wine start each; so each test suite named
# in the sources (TEST, TEST_F, TEST_P) is one ctest entry. A last entry
# runs whatever no suite entry covers, so no test is left out unseen. A
# suite whose name ends in OnAConsole runs on a tmux pane, which Wine makes
# a real console of (tests/wine_pane_test.sh): a plain run has none.
#
# Wine's first start makes its prefix: that is a fixture of its own,
# so that parallel tests never race to create it. It also starts the Wine
# server the tests share (tests/wine_prefix.sh says why).

function(phonebook_add_wine_tests target)
  set(suites)
  foreach(source IN LISTS ARGN)
    file(STRINGS ${source} lines REGEX "^(TEST|TEST_F|TEST_P)\\(")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^TEST(_F|_P)?\\(([A-Za-z0-9_]+),.*" "\\2" suite "${line}")
      list(APPEND suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  list(SORT suites)

  add_test(NAME wine_prefix COMMAND bash ${PROJECT_SOURCE_DIR}/tests/wine_prefix.sh ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 120)

  # A disk that fills up, for the data file's full-disk test: a small
  # tmpfs while the tests run (tests/small_disk.sh; root only).
  set(small_disk ${CMAKE_BINARY_DIR}/small-disk)
  add_test(NAME small_disk_mount COMMAND bash ${PROJECT_SOURCE_DIR}/tests/small_disk.sh mount ${small_disk})
  add_test(NAME small_disk_unmount COMMAND bash ${PROJECT_SOURCE_DIR}/tests/small_disk.sh unmount ${small_disk})
  set_tests_properties(small_disk_mount PROPERTIES FIXTURES_SETUP small_disk)
  set_tests_properties(small_disk_unmount PROPERTIES FIXTURES_CLEANUP small_disk)

  # A second prefix, so a second Wine server: a program there shares no
  # named object with the tests' own, as programs in two sessions or on two
  # machines share none. A test starts it through tests/other_session.sh.
  set(other_wine ${CMAKE_CROSSCOMPILING_EMULATOR})
  list(TRANSFORM other_wine REPLACE "^WINEPREFIX=.*$" "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix-other")
  add_test(NAME wine_prefix_other COMMAND bash ${PROJECT_SOURCE_DIR}/tests/wine_prefix.sh ${other_wine})
  set_tests_properties(wine_prefix_other PROPERTIES FIXTURES_SETUP wine_prefix_other TIMEOUT 120)
  list(JOIN other_wine " " other_wine_words)
  target_compile_definitions(${target} PRIVATE
    PHONEBOOK_OTHER_WINE="${other_wine_words}"
    PHONEBOOK_OTHER_SESSION="${PROJECT_SOURCE_DIR}/tests/other_session.sh")

  # The Linux build of the same sources, made with the build machine's own
  # compiler and without tests, for the test of the two builds sharing one
  # book (tests/lock_windows_test.cpp).
  include(ExternalProject)
  set(host_program_build ${CMAKE_BINARY_DIR}/host-program)
  ExternalProject_Add(phonebook_host_program
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${host_program_build}
    CMAKE_ARGS -DPHONEBOOK_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${host_program_build} --target phonebook
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  add_dependencies(${target} phonebook_host_program)
  target_compile_definitions(${target} PRIVATE PHONEBOOK_HOST_PROGRAM="${host_program_build}/phonebook")

  set(covered)
  foreach(suite IN LISTS suites)
    # Plain and fixture tests are Suite.Name, parameterised ones Prefix/Suite.Name/Param.
    set(filter "${suite}.*:*/${suite}.*")
    if(suite MATCHES "OnAConsole$")
      # A suite that needs a real console: Wine's console on a tmux pane.
      add_test(NAME ${suite}
        COMMAND bash ${PROJECT_SOURCE_DIR}/tests/wine_pane_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                $<TARGET_FILE:${target}> --gtest_filter=${filter})
    else()
      add_test(NAME ${suite} COMMAND ${target} --gtest_filter=${filter})
    endif()
    list(APPEND covered ${filter})
  endforeach()
  list(JOIN covered ":" covered)
  add_test(NAME other_tests COMMAND ${target} --gtest_filter=-${covered})

  # The real phonebook.exe on a console: Wine's console on a tmux pane.
  add_test(NAME ConsoleUnderWine
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/wine_console_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:phonebook>)
  set_tests_properties(${suites} other_tests ConsoleUnderWine PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 300)
  if(SharedBookWindows IN_LIST suites)
    set_tests_properties(SharedBookWindows PROPERTIES FIXTURES_REQUIRED "wine_prefix;wine_prefix_other")
  endif()
  if(DataFileWindows IN_LIST suites)
    set_tests_properties(DataFileWindows PROPERTIES FIXTURES_REQUIRED "wine_prefix;small_disk")
  endif()
endfunction()
