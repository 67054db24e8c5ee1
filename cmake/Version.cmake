# The project version (fixed when the build is configured) and the source revision, taken at every
# build so that --version names the commit the programs were built from. A tree without git (a
# source archive) says "unknown"; a tree with uncommitted changes adds "-modified".
configure_file(${PROJECT_SOURCE_DIR}/cmake/Version.h.in ${PROJECT_BINARY_DIR}/generated/rewards/Version.h @ONLY)
set(REWARDS_REVISION_SOURCE ${PROJECT_BINARY_DIR}/generated/rewards/Revision.cpp)
find_package(Git QUIET)
# Runs at every build; the file is rewritten only when the revision changed, so an unchanged tree
# rebuilds nothing.
add_custom_target(rewards_revision
  COMMAND ${CMAKE_COMMAND} -DGIT=${GIT_EXECUTABLE} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DOUTPUT=${REWARDS_REVISION_SOURCE} -P ${PROJECT_SOURCE_DIR}/cmake/WriteRevision.cmake
  BYPRODUCTS ${REWARDS_REVISION_SOURCE}
  COMMENT "" VERBATIM)
add_library(rewards_version STATIC ${REWARDS_REVISION_SOURCE})
add_dependencies(rewards_version rewards_revision)
target_include_directories(rewards_version PUBLIC ${PROJECT_BINARY_DIR}/generated)
