# Helpers shared by the modules' CMakeLists.

# vesperlark_tests(<name> <libraries...>): one GoogleTest executable from <module>/tests/*.cpp,
# its cases registered with CTest one by one so that ctest runs them in parallel.
function(vesperlark_tests name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    SOURCE_DIR="${CMAKE_SOURCE_DIR}" TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    BUILD_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# vesperlark_embed(<target> <variable> <file>): compiles a text file into <target> as
# `extern const std::string_view <variable>;`.
function(vesperlark_embed target variable file)
  get_filename_component(abs ${file} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${variable}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DVAR=${variable} -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${abs} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# vesperlark_cpu_tests(<tests target> <gtest filter>): the kernels among a module's tests once
# more under qemu-user, as plain x86-64 and as Haswell (AVX2 without AVX-512), so that every
# build of a kernel (base/cpu_dispatch.hpp) runs in the suite whatever processor runs it.
function(vesperlark_cpu_tests name filter)
  if(NOT TARGET ${name} OR NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" OR VESPERLARK_SANITIZE OR VESPERLARK_TSAN
     OR VESPERLARK_FUZZ)
    return()
  endif()
  find_program(QEMU_X86_64 qemu-x86_64 REQUIRED)
  foreach(cpu qemu64 Haswell)
    string(TOLOWER ${cpu} suffix)
    add_test(NAME ${name}_${suffix} COMMAND ${QEMU_X86_64} -cpu ${cpu} $<TARGET_FILE:${name}> --gtest_filter=${filter})
    set_tests_properties(${name}_${suffix} PROPERTIES TIMEOUT 900)
  endforeach()
endfunction()
