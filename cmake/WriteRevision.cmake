# cmake -DGIT=... -DSOURCE_DIR=... -DOUTPUT=... -P WriteRevision.cmake: writes the revision of the
# source tree into OUTPUT, leaving the file untouched when it already says so.
set(revision "unknown")
if(GIT)
  execute_process(COMMAND ${GIT} rev-parse --short=12 HEAD WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result ERROR_QUIET)
  if(result EQUAL 0 AND head)
    set(revision ${head})
    # Tracked files only (build trees and other untracked files do not count); status compares
    # contents where the file times changed, so a touched but unchanged file is not a change.
    execute_process(COMMAND ${GIT} status --porcelain --untracked-files=no WORKING_DIRECTORY ${SOURCE_DIR}
      OUTPUT_VARIABLE changes RESULT_VARIABLE status_result ERROR_QUIET)
    if(status_result EQUAL 0 AND NOT changes STREQUAL "")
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
