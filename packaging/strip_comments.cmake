# Run by CPack before it packs the Debian package (CPACK_PRE_BUILD_SCRIPTS),
# on the files it has staged and stripped: each program also loses the
# compilers' .comment section, as Debian's own stripping takes it off.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER staged INCLUDE REGEX "/bin/[^/]+$")
foreach(program IN LISTS staged)
  execute_process(COMMAND "${CPACK_PHONEBOOK_OBJCOPY}" --remove-section=.comment "${program}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program}: objcopy --remove-section=.comment failed (${status})")
  endif()
endforeach()
