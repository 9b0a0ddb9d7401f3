# Test: the `programs` target (what `make run` builds) links the programs it starts and none of
# the tests or benchmarks. Run with -DMAKE_PROGRAM=... -DBUILD_DIR=... -P this file.
cmake_policy(SET CMP0057 NEW)  # IN_LIST
execute_process(
  COMMAND ${MAKE_PROGRAM} -C ${BUILD_DIR} -t commands programs
  OUTPUT_VARIABLE commands
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "no commands for the target programs (${result})")
endif()
string(REGEX MATCHALL "-o (bin|lib)/[^ \n]+" outputs "${commands}")
foreach(wanted bin/snapwatch-host bin/hspi_Snapwatch lib/libpixmill.so)
  if(NOT "-o ${wanted}" IN_LIST outputs)
    message(FATAL_ERROR "programs does not build ${wanted}")
  endif()
endforeach()
foreach(output ${outputs})
  if(output MATCHES "_(test|bench)[^/]*$|fuzz_|test_server|test_plugin|test_servers")
    message(FATAL_ERROR "programs builds ${output}, which make run does not start")
  endif()
endforeach()
message(STATUS "programs builds: ${outputs}")
