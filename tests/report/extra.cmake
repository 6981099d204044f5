# The end-to-end report test runs the whole analysis of a small export before building its PDF.
target_link_libraries(test_report PRIVATE hv_evaluate)
