# Tests of the picture reader.
add_executable(test_bmp test_bmp.cpp)
target_link_libraries(test_bmp PRIVATE viewer_core GTest::gtest_main)
gtest_discover_tests(test_bmp PROPERTIES LABELS unit)

# For the window test of a failed allocation of the picture's record; it
# sits next to the program, where the test looks for it.
if(NOT PREWARP_SANITIZE)
  add_library(fail_record_alloc MODULE fail_record_alloc.cpp)
  target_link_libraries(fail_record_alloc PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(fail_record_alloc PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
