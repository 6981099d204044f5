# Reader helpers and the reader oracle: the same generated exports read by our readers (through
# dump_table) and by pandas must give the same column names and cells.
add_executable(dump_table ${CMAKE_SOURCE_DIR}/tests/ingest/tools/dump_table.cpp)
target_link_libraries(dump_table PRIVATE hv_ingest)

if(TARGET gen_export)
  set(hv_gen_arg --gen $<TARGET_FILE:gen_export>)
  set(hv_gen_dep gen_export)
endif()
add_test(NAME ingest_reader_oracle
         COMMAND ${HV_PYTHON} ${CMAKE_SOURCE_DIR}/tests/ingest/reader_oracle.py
                 --dump $<TARGET_FILE:dump_table> ${hv_gen_arg}
                 --work ${CMAKE_BINARY_DIR}/reader_oracle)
if(TARGET test_ingest)
  add_dependencies(test_ingest dump_table ${hv_gen_dep})
endif()

# The workbook tests build large deflate streams by hand (zlib) for parts too big to compress.
if(TARGET test_ingest)
  target_link_libraries(test_ingest PRIVATE PkgConfig::ZLIB)
endif()
