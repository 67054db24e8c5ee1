# cmake -DGIT=... -DSOURCE_DIR=... -DOUTPUT=... -P WriteRevision.cmake: writes the revision of the
# source tree into OUTPUT, leaving the file untouched when it already says so.
set(revision "unknown")
if(GIT)
  execute_process(COMMAND ${GIT} rev-parse --short=12 HEAD WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result ERROR_QUIET)
  if(result EQUAL 0 AND head)
    set(revision ${head})
    execute_process(COMMAND ${GIT} diff-index --quiet HEAD -- WORKING_DIRECTORY ${SOURCE_DIR}
      RESULT_VARIABLE changed ERROR_QUIET)
    if(changed EQUAL 1)
      string(APPEND revision "-modified")
    endif()
  endif()
endif()
set(content "// Written at build time by cmake/WriteRevision.cmake.\n#include \"rewards/Version.h\"\n\nnamespace rewards {\n\nconst char* const revision = \"${revision}\";\n\n}  // namespace rewards\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
