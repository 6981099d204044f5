# Oracle comparison of the ml kernels with NumPy / SciPy / scikit-learn (Debian's python3).
add_executable(ml_oracle_tool ${CMAKE_SOURCE_DIR}/tests/ml/ml_oracle_tool.cpp)
target_link_libraries(ml_oracle_tool PRIVATE hv_ml nlohmann_json::nlohmann_json)
add_test(NAME ml_oracle
         COMMAND ${HV_PYTHON} ${CMAKE_SOURCE_DIR}/tests/ml/ml_oracle.py $<TARGET_FILE:ml_oracle_tool>)
set_tests_properties(ml_oracle PROPERTIES TIMEOUT 120)
