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

# The table of pictures shared with the window tests, written out for the
# unit tests.
set(bmp_cases_dir ${CMAKE_CURRENT_BINARY_DIR}/bmp_cases)
add_custom_command(OUTPUT ${bmp_cases_dir}/cases.tsv
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/bmp_cases.py ${bmp_cases_dir}
  DEPENDS bmp_cases.py pictures.py ${PROJECT_SOURCE_DIR}/scripts/bmpfile.py
  COMMENT "Writing the table of pictures")
add_custom_target(bmp_cases DEPENDS ${bmp_cases_dir}/cases.tsv)
add_dependencies(test_bmp bmp_cases)
target_compile_definitions(test_bmp PRIVATE BMP_CASES_DIR="${bmp_cases_dir}")
