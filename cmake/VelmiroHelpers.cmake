# Shared CMake helpers.

# Our own code: all warnings, and errors for them where VELMIRO_WERROR is on (CI).
function(velmiro_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${VELMIRO_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${VELMIRO_WERROR}>:-Werror>)
  endif()
endfunction()

# A GoogleTest executable registered with CTest under the given labels.
#   velmiro_gtest(NAME name SOURCES ... LIBS ... LABELS ...)
function(velmiro_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  velmiro_warnings(${T_NAME})
  gtest_discover_tests(${T_NAME} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 30)
endfunction()
