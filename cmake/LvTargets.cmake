# Helpers shared by the folders' CMakeLists.

# lv_add_library(<name> SOURCES ... [LIBS ...])
# A static library of one folder; LIBS are linked PUBLIC, so list the libraries below it in
# the layer order of the root CMakeLists. The libraries under imaging/ and ImagingLibs/ are
# built with -ffp-contract=off: their kernels with an AVX2 clone promise the same bytes as the
# plain loop, which a fused multiply-add in one of them would break.
function(lv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder MATCHES "^(imaging|ImagingLibs)/")
    target_compile_options(${name} PRIVATE -ffp-contract=off)
    # The resolver that picks a target_clones version runs while the program is relocated,
    # before ThreadSanitizer has started, and crashes when instrumented: under ThreadSanitizer
    # the kernels are built in their plain version only (the clones share its source).
    if(LV_TSAN)
      target_compile_options(${name} PRIVATE "-Dtarget_clones(...)=used")
    endif()
  endif()
endfunction()

# lv_add_test_suite(<name> [SOURCES ...] [LIBS ...] [GUI | DESKTOP])
# One GoogleTest executable. Without SOURCES it takes every *_test.cpp of the
# calling folder. Tests whose name contains "RealData" get the label realdata
# (they read ../shared/testdata and skip when it is absent; desktop for those of
# a DESKTOP suite); the others get
# unit, gui when GUI is given (run on Qt's offscreen platform), or desktop when
# DESKTOP is given: each test then runs through tests/support/run-desktop-test,
# on a virtual X display of its own with a window manager and Qt's xcb platform,
# and counts as skipped (exit code 77) where those programs are missing.
function(lv_add_test_suite name)
  cmake_parse_arguments(ARG "GUI;DESKTOP" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} lv_test_support GTest::gmock GTest::gtest_main)
  # One value per property: discovered tests lose the items of a list after the
  # first, so the source folder goes through ENVIRONMENT_MODIFICATION.
  set(env ENVIRONMENT QT_QPA_PLATFORM=offscreen
      ENVIRONMENT_MODIFICATION LV_SOURCE_DIR=set:${PROJECT_SOURCE_DIR})
  if(ARG_DESKTOP)
    set(label desktop)
    # gtest_discover_tests runs a target's CROSSCOMPILING_EMULATOR in front of it, both to
    # list and to run its tests: the one launcher hook this CMake offers. The wrapper lists
    # without starting a display.
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/support/run-desktop-test)
    list(APPEND env SKIP_RETURN_CODE 77)
  elseif(ARG_GUI)
    set(label gui)
  else()
    set(label unit)
  endif()
  gtest_discover_tests(${name}
    TEST_FILTER "-*RealData*"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${label} ${env})
  # A discovered test takes one label. A desktop suite's tests on real data keep desktop, so
  # that the desktop run (-L desktop) includes them; they still skip without the sample files.
  set(realdata_label realdata)
  if(ARG_DESKTOP)
    set(realdata_label desktop)
  endif()
  gtest_discover_tests(${name}
    TEST_FILTER "*RealData*"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${realdata_label} ${env})
endfunction()

# lv_link_resources(<target>)
# Copies the assembled resources folder (LV_RESOURCES_DIR, see the root CMakeLists) beside
# the target's executable, where platform::Bundle looks for "resources".
# One copy per folder, made before the folder's programs are linked: programs of one folder
# that each copied after their own link could copy into the same files at once, and a copy that
# met another failed the build. The folder's copy runs on every build (the folder is small).
function(lv_link_resources target)
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    set(dir ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  file(RELATIVE_PATH folder ${PROJECT_BINARY_DIR} ${dir})
  string(MAKE_C_IDENTIFIER "lv_resources_in_${folder}" copy)
  if(NOT TARGET ${copy})
    add_custom_target(${copy}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${LV_RESOURCES_DIR} ${dir}/resources
      VERBATIM)
    add_dependencies(${copy} lv_resources)
  endif()
  add_dependencies(${target} ${copy})
endfunction()

# lv_add_build_tool(<name> <sources...>)
# A program that runs during the build (drawing images into the resources): built without the
# sanitizers of the tree, whose reports on Qt's own threads would fail the build, not a test.
function(lv_add_build_tool name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE -fno-sanitize=all)
  target_link_options(${name} PRIVATE -fno-sanitize=all)
endfunction()
