# The launcher tests run the built command.
if(TARGET test_desktop)
  add_dependencies(test_desktop halvenor)
endif()
# The window tests drive the window code directly.
if(TARGET test_desktop AND TARGET hv_window)
  target_link_libraries(test_desktop PRIVATE hv_window)
endif()
