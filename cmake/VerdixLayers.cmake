# Include roots that hold a layer's own headers and nothing else, so that a
# file of one layer that includes a header of a layer it does not link fails
# to compile. Each root is a folder of the build tree with links to exactly
# the headers (or whole folders) named, by their paths in the source tree
# ("LOperation/LString.h" stays "LOperation/LString.h").

# verdix_include_root(TARGET SCOPE BASE PATH...): TARGET's include root, seen
# by it and by what links it as SCOPE says (PUBLIC, INTERFACE or PRIVATE),
# holding PATH... (files or folders under BASE).
function(verdix_include_root target scope base)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  foreach(path ${ARGN})
    get_filename_component(folder ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${base}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# verdix_layer_probe(NAME LAYER SOURCE): a test that compiles SOURCE as a
# file of LAYER would be (with LAYER's include directories) and expects it
# to fail, or with EXPECT_SUCCESS to compile.
function(verdix_layer_probe name layer source)
  cmake_parse_arguments(P "EXPECT_SUCCESS" "" "" ${ARGN})
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${source})
  target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${layer},INCLUDE_DIRECTORIES>)
  add_test(NAME Layers.${name} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${name})
  set_tests_properties(Layers.${name} PROPERTIES RESOURCE_LOCK layer-probes)
  if(NOT P_EXPECT_SUCCESS)
    set_tests_properties(Layers.${name} PROPERTIES WILL_FAIL TRUE)
  endif()
endfunction()
