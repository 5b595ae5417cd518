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

function(pivora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

function(pivora_test name)
  if(NOT PIVORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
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
