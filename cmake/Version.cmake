# The project version and the source revision, fixed when the build is configured, for --version.
# A tree without git (a source archive) says "unknown".
find_package(Git QUIET)
set(REWARDS_REVISION "unknown")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE revision_result ERROR_QUIET)
  if(revision_result EQUAL 0 AND revision)
    set(REWARDS_REVISION ${revision})
  endif()
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/Version.h.in ${PROJECT_BINARY_DIR}/generated/rewards/Version.h @ONLY)
add_library(rewards_version INTERFACE)
target_include_directories(rewards_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
