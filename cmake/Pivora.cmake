# Helpers shared by every folder's CMakeLists.txt.
#
#   pivora_library(tavix_core SOURCES a.cpp b.cpp DEPS fmt::fmt)
#     A static library whose public headers sit beside its sources; the include root is the
#     repository root, so headers are included as "tavix/core/signal.h".
#
#   pivora_test(tavix_core_test SOURCES a_test.cpp DEPS tavix_core [SHARDS 4])
#     One GoogleTest executable per library, registered with CTest as SHARDS entries (default 1)
#     that each run a share of its tests; give a slow program more shards.
#
#   pivora_bench(bus_bench SOURCES bus_bench.cpp DEPS tavix_core)
#     A Google Benchmark program, run by `make bench`.
#
# Libraries and test programs compile their sources in unity batches: PIVORA_UNITY_BATCH sources of
# a library's list (PIVORA_TEST_UNITY_BATCH of a test program's), in its order, become one unit that
# includes them, so the headers they share are parsed and their templates instantiated once per
# batch instead of once per file. The sources then share one translation unit with their neighbours:
# two helpers of the same name in anonymous namespaces (or static functions, or a file-level using-
# directive that makes a name ambiguous) fail with "redefinition of" naming both files. Rename one
# of them, or list a source that must stand on its own (a macro of its own, source properties) after
# ALONE. A library's unit is linked whole: where light programs (a fuzzer, a fake) need some of a
# library's sources, a heavy source they do not need stands alone too, or each of them carries it:
#   pivora_test(tavix_core_test SOURCES a_test.cpp b_test.cpp ALONE b_test.cpp DEPS tavix_core)
# -DPIVORA_UNITY_BATCH=1 -DPIVORA_TEST_UNITY_BATCH=1 compiles every source on its own.
# Units of forty: the sources of one library or test program share most of their headers, so a
# larger unit parses and instantiates them fewer times (the six largest test programs compiled in
# a fifth less time in units of twenty than in units of ten; a cold build on 2 cores took 3 % less
# CPU in units of forty than of twenty, each unit using at most 2.4 GB). A test program's units are
# linked by nothing else; a light program that links one of a library's units carries the unit's
# other sources with it, which costs it link time only.
set(PIVORA_UNITY_BATCH 40 CACHE STRING "Sources per unity unit of a library")
set(PIVORA_TEST_UNITY_BATCH 40 CACHE STRING "Sources per unity unit of a test program")

# Replaces the list in `out_var` by unity units of at most BATCH (default PIVORA_UNITY_BATCH) of
# its sources. A unit includes its sources by their path from the source root and is written only
# when its text changes, so it is the same file in any clone and the compiler cache shares its
# object.
function(pivora_unity_sources out_var name)
  cmake_parse_arguments(ARG "" "BATCH" "SOURCES;ALONE" ${ARGN})
  if(NOT ARG_BATCH)
    set(ARG_BATCH ${PIVORA_UNITY_BATCH})
  endif()
  set(alone)
  foreach(source IN LISTS ARG_ALONE)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND alone ${path})
  endforeach()
  set(result)
  set(batch)
  set(unit 0)
  list(LENGTH ARG_SOURCES count)
  set(seen 0)
  foreach(source IN LISTS ARG_SOURCES)
    math(EXPR seen "${seen} + 1")
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE in_sources)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} NORMALIZE generated)
    if(ARG_BATCH GREATER 1 AND path MATCHES "\\.cpp$" AND in_sources AND NOT generated
       AND NOT path IN_LIST alone)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
      list(APPEND batch ${relative})
    else()
      list(APPEND result ${source})
    endif()
    list(LENGTH batch size)
    if(size GREATER 0 AND (seen EQUAL count OR size GREATER_EQUAL ARG_BATCH))
      if(size EQUAL 1)
        list(APPEND result ${PROJECT_SOURCE_DIR}/${batch})
      else()
        set(text "// Compiles these sources as one unit (see cmake/Pivora.cmake).\n")
        foreach(member IN LISTS batch)
          string(APPEND text "#include \"${member}\"\n")
        endforeach()
        set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}.unity/unit_${unit}.cpp)
        file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
        list(APPEND result ${file})
        math(EXPR unit "${unit} + 1")
      endif()
      set(batch)
    endif()
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

function(pivora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;ALONE;DEPS;PRIVATE_DEPS" ${ARGN})
  pivora_unity_sources(sources ${name} SOURCES ${ARG_SOURCES} ALONE ${ARG_ALONE})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

function(pivora_test name)
  if(NOT PIVORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;ALONE;DEPS" ${ARGN})
  pivora_unity_sources(sources ${name} BATCH ${PIVORA_TEST_UNITY_BATCH} SOURCES ${ARG_SOURCES}
                       ALONE ${ARG_ALONE})
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${PIVORA_TEST_CODE_OPTIONS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} pivora_test_runtime_dir GTest::gmock GTest::gtest_main)
  # A program runs as SHARDS CTest entries, each a share of its tests (GoogleTest's sharding),
  # rather than one process per test: starting a large sanitizer build a thousand times cost more
  # than the tests. A failing entry's output names the failed test.
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    if(ARG_SHARDS EQUAL 1)
      set(entry ${name})
    else()
      math(EXPR number "${index} + 1")
      set(entry ${name}.${number}of${ARG_SHARDS})
    endif()
    add_test(NAME ${entry} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${entry} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}"
      COST ${ARG_SHARDS})
  endforeach()
endfunction()

function(pivora_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY PIVORA_BENCH_PROGRAMS ${name})
endfunction()

#   pivora_fuzz(json_text_fuzz SOURCES json_text_fuzz.cpp DEPS pivora_codec)
#     A fuzz target (LLVMFuzzerTestOneInput) linked with the project's driver. Its seed inputs
#     live in fuzz/corpus/<name>/ and replay as a CTest test.
function(pivora_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/driver.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY PIVORA_FUZZ_PROGRAMS ${name})
  if(PIVORA_TESTS)
    add_test(NAME ${name}.corpus COMMAND ${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
endfunction()

#   pivora_browser_lane(frontend_browser.app)
#     Puts a test that runs a Chromium on the next of PIVORA_BROWSER_LANES lanes (a RESOURCE_LOCK),
#     across every folder, so that no more browsers than lanes run at once however many jobs
#     CTest runs. Each browser with its page, and the program and engine a page may drive, takes
#     most of a core: on two loaded cores five of them at once held a page's round trips so long
#     that a click ran out of its 90 s and a five-second binding capture ended under a test.
set(PIVORA_BROWSER_LANES 3 CACHE STRING "Tests that run a Chromium at most at once")
function(pivora_browser_lane test)
  get_property(lane GLOBAL PROPERTY PIVORA_NEXT_BROWSER_LANE)
  if(NOT lane)
    set(lane 0)
  endif()
  set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK pivora_browser_lane_${lane})
  math(EXPR lane "(${lane} + 1) % ${PIVORA_BROWSER_LANES}")
  set_property(GLOBAL PROPERTY PIVORA_NEXT_BROWSER_LANE ${lane})
endfunction()

#   pivora_build_paths(tessel_e2e_test PIVORA_TESSEL_PATH "$<TARGET_FILE:tessel>" ...)
#     Paths of this build and checkout (programs, test data) that a target's code names, as the
#     macros NAME (each a `const char[]`). The target's sources see them through a header that is
#     included first and declares them; their values are defined in one generated source of the
#     library pivora_build_paths. So no object but that one carries an absolute path, and the
#     compiler cache shares them with a clone in another folder.
function(pivora_build_paths target)
  set(pairs ${ARGN})
  get_property(keys GLOBAL PROPERTY PIVORA_BUILD_PATHS_OF_${target})
  set(first TRUE)
  if(keys)
    set(first FALSE)
  endif()
  while(pairs)
    list(POP_FRONT pairs key value)
    get_property(known GLOBAL PROPERTY PIVORA_BUILD_PATH_${key} SET)
    get_property(old GLOBAL PROPERTY PIVORA_BUILD_PATH_${key})
    if(known AND NOT old STREQUAL value)
      message(FATAL_ERROR "build path ${key} is \"${old}\" already, not \"${value}\"")
    endif()
    set_property(GLOBAL PROPERTY PIVORA_BUILD_PATH_${key} "${value}")
    set_property(GLOBAL APPEND PROPERTY PIVORA_BUILD_PATH_NAMES ${key})
    list(APPEND keys ${key})
  endwhile()
  set_property(GLOBAL PROPERTY PIVORA_BUILD_PATHS_OF_${target} ${keys})
  set(text "// Paths of the build, defined in pivora_build_paths (see cmake/Pivora.cmake).\n")
  string(APPEND text "#pragma once\n")
  foreach(key IN LISTS keys)
    string(APPEND text "namespace pivora_build_paths {\nextern const char ${key}[];\n}\n")
    string(APPEND text "#define ${key} ::pivora_build_paths::${key}\n")
  endforeach()
  set(header ${CMAKE_CURRENT_BINARY_DIR}/${target}.build_paths.h)
  file(CONFIGURE OUTPUT ${header} CONTENT "${text}")
  if(first)
    target_compile_options(${target} PRIVATE -include ${header})
    target_link_libraries(${target} PRIVATE pivora_build_paths)
  endif()
endfunction()

# Defines every path pivora_build_paths declared; called once, after every folder.
function(pivora_build_paths_library)
  get_property(names GLOBAL PROPERTY PIVORA_BUILD_PATH_NAMES)
  list(REMOVE_DUPLICATES names)
  set(text "// Paths of the build (see pivora_build_paths in cmake/Pivora.cmake).\n")
  string(APPEND text "namespace pivora_build_paths {\n")
  foreach(key IN LISTS names)
    get_property(value GLOBAL PROPERTY PIVORA_BUILD_PATH_${key})
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(APPEND text "extern const char ${key}[] = \"${value}\";\n")
  endforeach()
  string(APPEND text "}  // namespace pivora_build_paths\n")
  set(source ${PROJECT_BINARY_DIR}/generated/build_paths.cpp)
  file(GENERATE OUTPUT ${source} CONTENT "${text}")
  add_library(pivora_build_paths STATIC ${source})
endfunction()
