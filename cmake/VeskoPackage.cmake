# Shared shape of every vesko package: sources in src/, GoogleTest files in
# tests/, Google Benchmark files in bench/, libFuzzer targets in fuzz/.

set(VESKO_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")
cmake_path(NORMAL_PATH VESKO_ROOT)

macro(vesko_find_common_dependencies)
  find_package(PkgConfig REQUIRED)
  find_package(fmt REQUIRED)
  find_package(ICU REQUIRED COMPONENTS uc i18n data)
  pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
endmacro()

# The standard headers nearly every file of ours includes; compiled once per
# target instead of once per file.
set(VESKO_PCH_HEADERS
  <algorithm> <array> <cstddef> <cstdint> <expected> <functional> <memory>
  <optional> <span> <string> <string_view> <unordered_map> <utility> <variant> <vector>)

# vesko_build_cost(<target> [TESTS] [PCH_FROM <pch-target>]): the standard
# headers nearly every file includes, precompiled once per build: the core
# library compiles them, every other library reuses its copy, and the test
# binaries share one that adds GoogleTest's header (or, with PCH_FROM, the
# one of that target: the engine's tests share one that adds the engine's
# headers). (Reuse needs the same flags, which targets linking the core
# inherit from it.)
function(vesko_build_cost target)
  cmake_parse_arguments(ARG "TESTS" "PCH_FROM" "" ${ARGN})
  if(NOT VESKO_PCH)
    return()
  endif()
  if(ARG_PCH_FROM)
    target_precompile_headers(${target} REUSE_FROM ${ARG_PCH_FROM})
  elseif(ARG_TESTS)
    if(TARGET vesko-pch-tests)
      target_precompile_headers(${target} REUSE_FROM vesko-pch-tests)
    endif()
  elseif(target STREQUAL "vesko")
    target_precompile_headers(${target} PRIVATE ${VESKO_PCH_HEADERS})
  elseif(VESKO_SANITIZE AND target IN_LIST VESKO_SANITIZE_UNOPTIMIZED)
    # The core's copy is built at the build's -Og, which GCC will not mix with -O0.
    if(NOT TARGET vesko-pch-unoptimized)
      file(WRITE "${CMAKE_BINARY_DIR}/pch_unoptimized.cpp" "")
      add_library(vesko-pch-unoptimized STATIC "${CMAKE_BINARY_DIR}/pch_unoptimized.cpp")
      target_link_libraries(vesko-pch-unoptimized PRIVATE vesko)
      target_compile_options(vesko-pch-unoptimized PRIVATE -O0)
      target_precompile_headers(vesko-pch-unoptimized PRIVATE ${VESKO_PCH_HEADERS})
    endif()
    target_precompile_headers(${target} REUSE_FROM vesko-pch-unoptimized)
  else()
    target_precompile_headers(${target} REUSE_FROM vesko)
  endif()
endfunction()

# Under the sanitizers, the libraries whose compile is mostly code
# generation, and whose tests run briefly, are compiled at -O0: instrumented,
# -O1 takes two thirds more compile (the engine's instantiation: 155 s
# against 89), and -Og a sixth more. The others keep the build's -Og: their
# compile is mostly parsing, which -O0 does not shorten, or their tests
# spend long enough in their code that -O0 would cost the sanitizer run more
# than it saves.
set(VESKO_SANITIZE_UNOPTIMIZED vesko-exec vesko-exec-test-support vesko-test-support vesko-text vesko-compose
  vesko-text-pdf vesko-time bellune vesko-xlsx kombrisa vesko-code vesko-json vesko-xml vesko-cbor vesko-text-rtf
  vesko-text-ofd vesko-zip vesko-lines)
function(vesko_sanitizer_level target)
  if(VESKO_SANITIZE AND target IN_LIST VESKO_SANITIZE_UNOPTIMIZED)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# Test files are compiled in batches (unity builds): most of a test file's
# compile is the code it instantiates from the headers it shares with its
# neighbours, made once per batch instead of once per file (a third less for
# the engine's tests). A test file's helpers therefore need names distinct
# from those of the other files of its binary; a clash is a compile error,
# never a silent merge.
option(VESKO_UNITY_TESTS "Compile each test binary's files in batches" ON)
# Sixteen files a batch compile the build in a tenth less time than eight
# (each batch instantiates and emits the shared templates once more), at
# about 1.3 GB for the largest batch. 0 puts all of a target's files in one
# batch: a build that way shows every pair of file-local names that could
# ever meet, whatever the batches become.
set(VESKO_UNITY_BATCH 16 CACHE STRING "Files per unity batch (0: one batch per target)")
function(vesko_test_batches target)
  if(VESKO_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VESKO_UNITY_BATCH})
  endif()
endfunction()

# Library files and the module's are batched the same way: the standard and
# shared headers they all include are parsed and instantiated once per batch
# (half the release build's steps). Their file-local helpers need distinct
# names within a library, as the tests' do. Batched, a file's own types
# count as a header's to GCC, whose -Wsubobject-linkage then warns of a
# class holding one; within one library that is harmless.
option(VESKO_UNITY_LIBS "Compile each library's files in batches" ON)
function(vesko_library_batches target)
  if(VESKO_UNITY_LIBS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VESKO_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# vesko_test_checks(<target>): under the sanitizers, a test file's own code
# keeps every check but UndefinedBehaviorSanitizer's null and alignment
# checks, which instrument each member access and cost a quarter of a test
# file's compile. The libraries under test keep them all, and a null access
# in a test still stops at AddressSanitizer's fault report. It is compiled
# at -O0: instrumented, optimising it costs a third of its compile, far more
# than the minute it adds to the sanitizer tests' run; the libraries under
# test keep their own level (vesko_sanitizer_level). It has no line tables,
# a tenth of its compile: a fault report names a test's frames by function,
# gtest names the test and the failed assertion's line, and the libraries'
# frames keep their lines. (The test binaries' precompiled headers are
# built with the same flags.)
#
# In an optimised build, a test file's own code (fixtures, tables,
# assertions) is compiled at -O0, as under the sanitizers: the test
# binaries compile in two thirds of the time they take at -O1; the
# libraries under test, the engine's test instantiation among them, keep
# the build's level.
function(vesko_test_checks target)
  if(VESKO_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=null,alignment -O0 -g0)
  elseif(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

function(vesko_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # GCC 12 reports -Wrestrict inside libstdc++'s own string concatenation at
  # -O2 (a known false positive of that release); it says nothing about our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  # Our own sources build without warnings; scripts/test keeps it so.
  if(VESKO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# vesko_sources(<out-var> <dir> [EXCLUDE <subdir>]): the .cpp files of <dir>
# and every folder below it, less those under <dir>/<subdir> (the core leaves
# the engine's folder to the engine's own target).
function(vesko_sources out dir)
  cmake_parse_arguments(ARG "" "EXCLUDE" "" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${dir}/${ARG_EXCLUDE}/")
  endif()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# vesko_library(NAME <target> SOURCES_DIR <dir> [EXCLUDE <subdir>] [DEPS <targets...>])
# A static library from the .cpp files of SOURCES_DIR and its module folders.
# Headers are found from the two include roots: vesko/src for the core
# ("value/value.hpp", "exec/run/run.hpp") and lib/ for packages
# ("vesko-json/src/json.hpp").
function(vesko_library)
  cmake_parse_arguments(ARG "" "NAME;SOURCES_DIR;EXCLUDE" "DEPS" ${ARGN})
  vesko_sources(srcs "${ARG_SOURCES_DIR}" EXCLUDE "${ARG_EXCLUDE}")
  if(srcs)
    add_library(${ARG_NAME} STATIC ${srcs})
    target_include_directories(${ARG_NAME} PUBLIC "${VESKO_ROOT}/vesko/src" "${VESKO_ROOT}/lib")
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
    vesko_warnings(${ARG_NAME})
    vesko_sanitizer_level(${ARG_NAME})
    vesko_build_cost(${ARG_NAME})
    vesko_library_batches(${ARG_NAME})
  else()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE "${VESKO_ROOT}/vesko/src" "${VESKO_ROOT}/lib")
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vesko_tests(NAME <binary> DIR <dir> [EXCLUDE <subdir>] [PCH_FROM <target>] DEPS <targets...>)
# One GoogleTest binary from the *.cpp files of DIR and the folders below it,
# run by ctest as one test.
function(vesko_tests)
  cmake_parse_arguments(ARG "" "NAME;DIR;EXCLUDE;PCH_FROM" "DEPS" ${ARGN})
  if(NOT VESKO_BUILD_TESTS)
    return()
  endif()
  vesko_sources(srcs "${ARG_DIR}" EXCLUDE "${ARG_EXCLUDE}")
  if(NOT srcs)
    return()
  endif()
  add_executable(${ARG_NAME} ${srcs})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} vesko-test-support GTest::gtest GTest::gtest_main)
  vesko_warnings(${ARG_NAME})
  # Tests build long texts as `std::string(n, 'a') + "b"`, where GCC 12 reports
  # -Warray-bounds and -Wstringop-overflow inside libstdc++'s inlined copy
  # (false positives of that release, gone in 13).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${ARG_NAME} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
  vesko_test_checks(${ARG_NAME})
  vesko_test_batches(${ARG_NAME})
  vesko_build_cost(${ARG_NAME} TESTS PCH_FROM "${ARG_PCH_FROM}")
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME} --gtest_brief=1)
  set_tests_properties(${ARG_NAME} PROPERTIES
    ENVIRONMENT "VESKO_TEST_DATA=${VESKO_ROOT}/tests/data;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# vesko_benchmarks(DIR <dir> DEPS <targets...>): one executable per bench/*.cpp.
function(vesko_benchmarks)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  if(NOT VESKO_BENCH)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  foreach(src IN LISTS srcs)
    get_filename_component(stem "${src}" NAME_WE)
    add_executable(bench_${stem} "${src}")
    target_link_libraries(bench_${stem} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
    # The harness headers shared by the packages' benchmarks.
    target_include_directories(bench_${stem} PRIVATE "${VESKO_ROOT}/vesko/bench")
    vesko_warnings(bench_${stem})
  endforeach()
endfunction()

# vesko_fuzzers(DIR <dir> DEPS <targets...>): one libFuzzer executable per fuzz/*.cpp.
function(vesko_fuzzers)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  if(NOT VESKO_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  foreach(src IN LISTS srcs)
    get_filename_component(stem "${src}" NAME_WE)
    add_executable(fuzz_${stem} "${src}")
    target_link_libraries(fuzz_${stem} PRIVATE ${ARG_DEPS})
    target_compile_options(fuzz_${stem} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_${stem} PRIVATE -fsanitize=fuzzer,address,undefined)
  endforeach()
endfunction()

# vesko_package(NAME <pkg> [DEPS <targets...>]): the whole shape of a package
# under lib/<pkg>: library <pkg>, tests <pkg>-tests, benchmarks and fuzzers.
function(vesko_package)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  vesko_library(NAME ${ARG_NAME} SOURCES_DIR "${CMAKE_CURRENT_SOURCE_DIR}/src" DEPS ${ARG_DEPS})
  vesko_tests(NAME ${ARG_NAME}-tests DIR "${CMAKE_CURRENT_SOURCE_DIR}/tests" DEPS ${ARG_NAME})
  vesko_benchmarks(DIR "${CMAKE_CURRENT_SOURCE_DIR}/bench" DEPS ${ARG_NAME})
  vesko_fuzzers(DIR "${CMAKE_CURRENT_SOURCE_DIR}/fuzz" DEPS ${ARG_NAME})
endfunction()
