# The command is an executable, not a module library: give test_cli the hv_cli name it links
# (resolved when the build is generated) as the whole engine, and build the command first,
# since the inspect test runs it.
if(NOT TARGET hv_cli)
  add_library(hv_cli INTERFACE)
  target_link_libraries(hv_cli INTERFACE halvenor_engine)
endif()
if(TARGET test_cli)
  add_dependencies(test_cli halvenor)
endif()
