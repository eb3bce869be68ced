# Registers a test program's tests with CTest, a process per suite rather than per test:
# every process of a sanitized test program pays for the sanitizers' start and the leak check
# at exit, which cost more than most tests. A large suite is split into shards of at most
# MAX_TESTS tests so that no process runs long and the shards spread over the cores.
#
# Run after the program is linked:
#   cmake -D TEST_EXECUTABLE=... -D CTEST_FILE=... -D MAX_TESTS=... -D TEST_TIMEOUT=...
#         -D WORKING_DIRECTORY=... [-D SHARD_SIZES=Suite=N,...] -P VekTestShards.cmake
# SHARD_SIZES gives a shard size of their own to suites whose tests each cost much.
# A shard runs its tests with --gtest_filter; a failing shard's output names the failing test.
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${errors}")
endif()

# Suites with a shard size of their own.
if(DEFINED SHARD_SIZES)
  string(REPLACE "," ";" overrides "${SHARD_SIZES}")
  foreach(override IN LISTS overrides)
    if(override MATCHES "^(.+)=([0-9]+)$")
      set("size_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()

set(script "# Written by VekTestShards.cmake from ${TEST_EXECUTABLE}: do not edit.\n")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(tests "")

# Writes the shards of the suite gathered so far.
macro(flush_suite)
  if(NOT suite STREQUAL "")
    list(LENGTH tests count)
    set(size "${MAX_TESTS}")
    if(DEFINED "size_${suite}")
      set(size "${size_${suite}}")
    endif()
    if(count LESS_EQUAL size)
      set(names "${suite}")
      set(filters "${suite}.*")
    else()
      math(EXPR shards "(${count} + ${size} - 1) / ${size}")
      set(names "")
      set(filters "")
      # Tests go round-robin, so neighbours (often alike in cost) land in different shards.
      foreach(shard RANGE 1 ${shards})
        set(filter_${shard} "")
      endforeach()
      set(index 0)
      foreach(test IN LISTS tests)
        math(EXPR shard "${index} % ${shards} + 1")
        if(filter_${shard} STREQUAL "")
          set(filter_${shard} "${suite}.${test}")
        else()
          set(filter_${shard} "${filter_${shard}}:${suite}.${test}")
        endif()
        math(EXPR index "${index} + 1")
      endforeach()
      foreach(shard RANGE 1 ${shards})
        list(APPEND names "${suite}/${shard}of${shards}")
        list(APPEND filters "${filter_${shard}}")
      endforeach()
    endif()
    foreach(name filter IN ZIP_LISTS names filters)
      string(APPEND script
        "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${TEST_TIMEOUT}"
        " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==])\n")
    endforeach()
  endif()
endmacro()

foreach(line IN LISTS lines)
  # Parameterised suites and tests carry a comment after '#'.
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(REGEX REPLACE "[ \t]+$" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^[ \t]")
    string(STRIP "${line}" test)
    list(APPEND tests "${test}")
  elseif(line MATCHES "^(.*)\\.$")
    flush_suite()
    set(suite "${CMAKE_MATCH_1}")
    set(tests "")
  endif()
endforeach()
flush_suite()

file(WRITE "${CTEST_FILE}" "${script}")
