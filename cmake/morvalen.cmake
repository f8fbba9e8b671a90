# Helpers shared by every folder's CMakeLists.txt.

# Adds each listed folder that has a CMakeLists.txt.
function(morvalen_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Adds every direct sub-folder of the current folder that has a CMakeLists.txt.
function(morvalen_add_child_dirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The CTest label of a folder is its top folder under the source root.
function(morvalen_area_label out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  set(${out} ${top} PARENT_SCOPE)
endfunction()

# morvalen_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS extra] [TIMEOUT s]
#               [WRAPPER cmd...])
# A GoogleTest executable registered with CTest under its area's label. A program whose tests
# run threads (a runtime, a fake server, a reader thread) carries the label `threads`: the
# ThreadSanitizer build (./dev tsan) builds and runs those.
function(morvalen_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;WRAPPER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                        Threads::Threads)
  # A test program's files share most of their headers: compiled together, they are parsed
  # once. A file whose file-local names clash with another's is marked SKIP_UNITY_BUILD_INCLUSION.
  if(MORVALEN_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                                             UNITY_BUILD_BATCH_SIZE ${MORVALEN_UNITY_BATCH})
    target_compile_options(${name} PRIVATE ${MORVALEN_UNITY_CXX_OPTIONS})
  endif()
  morvalen_area_label(area)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS "${area};${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  set_property(GLOBAL APPEND PROPERTY MORVALEN_TEST_PROGRAMS ${name})
  if("threads" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY MORVALEN_THREAD_TEST_PROGRAMS ${name})
  endif()
endfunction()

# The target `threads_suite`: every test program labelled `threads`.
function(morvalen_threads_suite)
  get_property(programs GLOBAL PROPERTY MORVALEN_THREAD_TEST_PROGRAMS)
  add_custom_target(threads_suite)
  if(programs)
    add_dependencies(threads_suite ${programs})
  endif()
endfunction()

# morvalen_bench(NAME SOURCES a.cpp LIBS lib1) — a Google Benchmark program, built but not
# registered as a test: speed is measured by running it.
function(morvalen_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main
                                        Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY MORVALEN_BENCH_PROGRAMS ${name})
endfunction()

# morvalen_use_allocator(target...) — each program runs with jemalloc and its built-in settings
# (platform/rt/allocator_settings.cpp) where the build has no allocator of its own.
function(morvalen_use_allocator)
  if(MORVALEN_USES_JEMALLOC)
    foreach(t IN LISTS ARGN)
      target_link_libraries(${t} PRIVATE platform_rt_allocator)
    endforeach()
  endif()
endfunction()

# Appends to `out` every target defined in `dir` and below it.
function(morvalen_targets_below dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    morvalen_targets_below(${child} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# morvalen_plain_suite(PROGRAMS p1 p2 ...) — the target `plain_suite`: every library outside
# testing/ and the listed programs, with what they link. The plain build of `./dev test` builds
# only this (the test programs run in the sanitized build) and runs the tests labelled `plain`.
function(morvalen_plain_suite)
  cmake_parse_arguments(P "" "" "PROGRAMS" ${ARGN})
  morvalen_targets_below(${PROJECT_SOURCE_DIR} all)
  get_property(tests GLOBAL PROPERTY MORVALEN_TEST_PROGRAMS)
  set(wanted ${P_PROGRAMS})
  foreach(t IN LISTS all)
    get_target_property(type ${t} TYPE)
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    list(GET sources 0 first)
    # Test fixtures built as libraries keep their sources in tests/.
    if(type MATCHES "^(STATIC|SHARED|OBJECT)_LIBRARY$" AND NOT rel MATCHES "^testing(/|$)"
       AND NOT first MATCHES "^tests/")
      list(APPEND wanted ${t})
    endif()
  endforeach()
  foreach(t IN LISTS P_PROGRAMS)
    if(t IN_LIST tests)
      message(FATAL_ERROR "plain_suite: ${t} is a test program")
    endif()
  endforeach()
  add_custom_target(plain_suite)
  add_dependencies(plain_suite ${wanted})
endfunction()

# morvalen_fuzz(NAME SOURCES a.cpp LIBS lib1) — a libFuzzer target of the fuzz build. Its seeds
# are fuzz/corpus/NAME/ and its dictionary, when the format has keywords, fuzz/NAME.dict.
function(morvalen_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_all ${name})
  set(dict "")
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.dict)
    set(dict ${CMAKE_CURRENT_SOURCE_DIR}/${name}.dict)
  endif()
  set_property(GLOBAL APPEND PROPERTY MORVALEN_FUZZ_TARGETS
               "${name}|$<TARGET_FILE:${name}>|${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}|${dict}")
endfunction()

# Adds every fuzz/ folder of the tree and writes fuzz_targets.txt (name|program|seeds|dict per
# line) for ./dev fuzz.
function(morvalen_add_fuzz_dirs)
  add_custom_target(fuzz_all)
  set(lists "")
  foreach(area IN ITEMS platform core brellix app)
    file(GLOB_RECURSE found RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${area}/*CMakeLists.txt)
    list(FILTER found INCLUDE REGEX "/fuzz/CMakeLists.txt$")
    list(APPEND lists ${found})
  endforeach()
  list(SORT lists)
  foreach(list IN LISTS lists)
    get_filename_component(dir ${list} DIRECTORY)
    add_subdirectory(${dir} ${PROJECT_BINARY_DIR}/${dir})
  endforeach()
  get_property(targets GLOBAL PROPERTY MORVALEN_FUZZ_TARGETS)
  list(JOIN targets "\n" content)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz_targets.txt CONTENT "${content}\n")
endfunction()
