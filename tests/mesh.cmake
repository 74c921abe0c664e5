# Tests of the warp mesh. tsurf runs against a recording stand-in for
# libGL, which also proves that it calls no other OpenGL function.
add_executable(test_getsurf test_getsurf.cpp gl_recorder.cpp)
target_link_libraries(test_getsurf PRIVATE getsurf GTest::gtest_main)
gtest_discover_tests(test_getsurf PROPERTIES LABELS unit)
