# One extension module per folder: DIR/bindings.cpp over header-only C++ and its own copy of common/.
function(add_kin_module name dir)
  pybind11_add_module(${name} ${dir}/bindings.cpp)
  target_link_libraries(${name} PRIVATE kin_build)
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  install(TARGETS ${name} LIBRARY DESTINATION .)
  # DIR/NAME.pyi: the module's type stubs, installed beside it where editors look for them, and
  # as the stub-only package NAME-stubs, the one place where mypy finds the stubs of an
  # installed single-file module.
  install(FILES ${dir}/${name}.pyi DESTINATION .)
  install(FILES ${dir}/${name}.pyi DESTINATION ${name}-stubs RENAME __init__.pyi)
endfunction()
