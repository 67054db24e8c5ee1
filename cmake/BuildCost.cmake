# What keeps a cold build of the three CI presets short on a small machine, without changing what is
# built or tested: precompiled headers for the third-party headers nearly every file parses, test
# code compiled at -O1 in optimised builds, and lld for the many large test links.

# lld links the sanitizer builds' test binaries several times faster than the default linker.
find_program(REWARDS_LLD ld.lld)
if(REWARDS_LLD AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "MSVC")
  add_link_options(-fuse-ld=lld)
endif()

# The compiler cache takes precompiled headers only with these settings (see "Precompiled headers"
# in its manual): the PCH hides #defines and __TIME__ from its hashing, and gcc has to keep the PCH
# reference in the preprocessed output; clang's PCH must not embed a timestamp.
if(REWARDS_CCACHE)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-fpch-preprocess)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-Xclang -fno-pch-timestamp)
  endif()
endif()

# The sanitizer presets build with clang (about half g++'s compile time per file). clang 14 cannot
# emit UBSan's function-type check for coroutines ("cannot represent a difference across sections");
# g++ has no such check, so leaving it out keeps every check the g++ builds made. The fuzz preset
# too: its targets link the backend.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*undefined")
  add_compile_options(-fno-sanitize=function)
endif()

# Standard headers most of our files include; each precompiled header below starts with them.
set(REWARDS_PCH_STD
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <optional> <random> <set> <sstream> <stdexcept> <string> <string_view>
  <thread> <unordered_map> <utility> <variant> <vector>)

# A product library whose files spend most of their compile time parsing the same JSON and fmt
# headers (the app: many small files). Only in unoptimised builds (the sanitizer presets): at -O2 and
# above g++ 12 reports its -Warray-bounds false positives inside the standard headers when they come
# from a PCH. The backend, adapters and programs gain nothing measurable: their time goes to code
# generation, and building the PCH costs about what it saves.
function(rewards_precompile target)
  if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    target_precompile_headers(${target} PRIVATE ${REWARDS_PCH_STD} ${ARGN})
  endif()
endfunction()

# Test code: the optimised presets build it at -O1 (a third less compile time than -O3, and the code
# under test keeps the preset's level); tests run the same either way.
set(REWARDS_TEST_OPTIMIZE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)

# Two precompiled headers shared by all test code, built once per build tree: GoogleTest, JSON and
# fmt, and the same plus cpp-httplib for the tests that talk HTTP. A target reusing one must be
# compiled with the same flags and macros; gcc refuses a PCH that does not match (-Winvalid-pch, an
# error under -Werror), so a mismatch fails the build rather than slowing it.
function(rewards_test_pch_donors)
  set(source ${PROJECT_BINARY_DIR}/generated/TestPchDonor.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Compiles the shared test PCH.\n")
  set(test_headers ${REWARDS_PCH_STD} <gtest/gtest.h> <nlohmann/json.hpp> <fmt/format.h>)

  add_library(rewards_test_pch OBJECT ${source})
  target_link_libraries(rewards_test_pch PRIVATE GTest::gtest nlohmann_json::nlohmann_json fmt::fmt
    rewards_warnings)
  target_compile_options(rewards_test_pch PRIVATE ${REWARDS_TEST_OPTIMIZE})
  target_precompile_headers(rewards_test_pch PRIVATE ${test_headers})

  add_library(rewards_test_http_pch OBJECT ${source})
  target_link_libraries(rewards_test_http_pch PRIVATE GTest::gtest nlohmann_json::nlohmann_json fmt::fmt
    PkgConfig::HTTPLIB rewards_warnings)
  target_compile_options(rewards_test_http_pch PRIVATE ${REWARDS_TEST_OPTIMIZE})
  target_precompile_headers(rewards_test_http_pch PRIVATE ${test_headers} <httplib.h>)
endfunction()

# Test code compiles in batches of up to eight files per compiler run (a unity build): each run
# generates the inline code of GoogleTest, JSON and the helpers once rather than once per file,
# about half the test code's compile time. The files of a batch share one translation unit, so a
# helper of one name in two of them is a redefinition, a compile error; such a file is kept out of
# the batches with SKIP_UNITY_BUILD_INCLUSION where its target is defined. Files with definitions
# of their own (COMPILE_DEFINITIONS, e.g. the test paths) are never batched.
set(REWARDS_TEST_UNITY_BATCH 8)

# Marks a target as test code: the test optimisation level, the unity batches and the shared PCH
# (HTTP: the one with cpp-httplib, for targets that compile with its macros).
function(rewards_test_code target)
  cmake_parse_arguments(ARG "HTTP" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${REWARDS_TEST_OPTIMIZE})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${REWARDS_TEST_UNITY_BATCH})
  if(ARG_HTTP)
    target_precompile_headers(${target} REUSE_FROM rewards_test_http_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM rewards_test_pch)
  endif()
endfunction()
