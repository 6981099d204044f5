# The inspect test runs the built command.
if(TARGET test_cli)
  add_dependencies(test_cli halvenor)
endif()
