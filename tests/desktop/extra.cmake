# The launcher tests run the built command.
if(TARGET test_desktop)
  add_dependencies(test_desktop halvenor)
endif()
