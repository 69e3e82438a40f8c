# voren_core_library(<name> [DEPS libs...])
#   Static library of a subsystem's Qt-free core from every .cpp in the
#   calling folder (not its ui/ folder).
function(voren_core_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  else()
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${A_DEPS} OpenMP::OpenMP_CXX Threads::Threads)
  endif()
endfunction()

# voren_ui_library(<name> [DEPS libs...])
#   Static library of a subsystem's Qt windows from every .cpp/.qrc in ui/.
function(voren_ui_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  if(NOT VOREN_GUI)
    return()
  endif()
  # Every window library may use the shared form builders and look of model/ui.
  if(NOT name STREQUAL "voren_model_ui")
    list(APPEND A_DEPS voren_model_ui)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.h ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.qrc)
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Qt6::Widgets Qt6::OpenGL Qt6::OpenGLWidgets OpenGL::GL OpenGL::GLU Qt6::Xml Qt6::Charts Qt6::DataVisualization)
endfunction()

# voren_test(<name> DIR <folder> LIBS <libs...> [LABELS gui|gl|serial] [MAIN qt|gtest])
#   One GoogleTest binary from every .cpp in tests/<folder>.
#   gui tests run with the offscreen platform, gl tests need a display (xvfb-run -a),
#   serial tests (that load the whole machine) run with no other test beside them.
function(voren_test name)
  cmake_parse_arguments(A "" "DIR;MAIN" "LIBS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  if(("gui" IN_LIST A_LABELS OR "gl" IN_LIST A_LABELS) AND NOT VOREN_GUI)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(A_MAIN STREQUAL "qt" AND "gui" IN_LIST A_LABELS)
    target_link_libraries(${name} PRIVATE ${A_LIBS} voren_testqtmain_offscreen GTest::gtest GTest::gmock)
  elseif(A_MAIN STREQUAL "qt")
    target_link_libraries(${name} PRIVATE ${A_LIBS} voren_testqtmain GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest_main GTest::gmock)
  endif()
  target_compile_definitions(${name} PRIVATE
    VOREN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VOREN_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    VOREN_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  # gui tests pick the offscreen platform in their main (voren_testqtmain_offscreen).
  set(props ENVIRONMENT "VOREN_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp")
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if("gl" IN_LIST A_LABELS OR "serial" IN_LIST A_LABELS)
    # One OpenGL test at a time on the shared X server; machine-wide loads alone.
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 60)
endfunction()
