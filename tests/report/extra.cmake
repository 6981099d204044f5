# The end-to-end report test runs the whole analysis of a small export before building its PDF.
target_link_libraries(test_report PRIVATE hv_evaluate)

# Writes the PDFs of the report fixtures (long names, CJK names, 40 inputs, no inputs, no
# drawdown, a firm limit far from the data) into a folder, to look at their pages.
add_executable(report_fixtures ${CMAKE_SOURCE_DIR}/tests/report/render_fixtures.cpp)
target_link_libraries(report_fixtures PRIVATE hv_report)
target_include_directories(report_fixtures PRIVATE ${CMAKE_SOURCE_DIR}/tests)
