# Oracle comparison of the landscape functions with pandas / NumPy (Debian's python3).
add_executable(landscape_oracle_tool ${CMAKE_SOURCE_DIR}/tests/landscape/landscape_oracle_tool.cpp)
target_link_libraries(landscape_oracle_tool PRIVATE hv_landscape nlohmann_json::nlohmann_json)
add_test(NAME landscape_oracle
         COMMAND ${HV_PYTHON} ${CMAKE_SOURCE_DIR}/tests/landscape/landscape_oracle.py
                 $<TARGET_FILE:landscape_oracle_tool>)
set_tests_properties(landscape_oracle PROPERTIES TIMEOUT 120)
