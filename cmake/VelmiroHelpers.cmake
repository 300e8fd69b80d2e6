# Shared CMake helpers.

# Our own code: all warnings, and errors for them where VELMIRO_WERROR is on (CI).
function(velmiro_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${VELMIRO_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${VELMIRO_WERROR}>:-Werror>)
  endif()
endfunction()

# A GoogleTest executable registered with CTest under the given labels; like every test
# program, it carries the LeakSanitizer suppressions (VELMIRO_LSAN_SOURCE, where tests/ set it).
#   velmiro_gtest(NAME name SOURCES ... LIBS ... LABELS ...)
function(velmiro_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${T_NAME} ${T_SOURCES} ${VELMIRO_LSAN_SOURCE})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  velmiro_warnings(${T_NAME})
  gtest_discover_tests(${T_NAME} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 30)
endfunction()

# The soname of a system library the program loads by name when it first needs it (libs/): the
# development package's library is found, and its SONAME read, into the cache variable VAR.
#   velmiro_soname(VAR NAME "HINT_DIRS")
function(velmiro_soname var name hints)
  find_library(VELMIRO_${name}_LIBRARY NAMES ${name} HINTS ${hints} REQUIRED)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${VELMIRO_${name}_LIBRARY} OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "SONAME +([^\n ]+)")
    message(FATAL_ERROR "no SONAME in ${VELMIRO_${name}_LIBRARY}")
  endif()
  set(${var} ${CMAKE_MATCH_1} CACHE INTERNAL "the ${name} library the program loads")
endfunction()

# The source that builds tests/lsan.supp into a program (LeakSanitizer reads it from there), into
# VAR; a program lists it among its sources.
function(velmiro_lsan_source var)
  set(supp ${PROJECT_SOURCE_DIR}/tests/lsan.supp)
  file(READ ${supp} VELMIRO_LSAN_SUPPRESSIONS)
  configure_file(${PROJECT_SOURCE_DIR}/tests/lsan_suppressions.cpp.in
                 ${CMAKE_CURRENT_BINARY_DIR}/lsan_suppressions.cpp @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${supp})
  set(${var} ${CMAKE_CURRENT_BINARY_DIR}/lsan_suppressions.cpp PARENT_SCOPE)
endfunction()
