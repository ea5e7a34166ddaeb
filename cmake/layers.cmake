# The layers' include rules. Each layer is given an include directory that
# holds only what it may include, as links into the source tree, and never
# the tree's root: an #include of anything else is a build error.

# corvel_include_view(NAME PATH...): ${PROJECT_BINARY_DIR}/include/NAME
# with each PATH (a file or a folder of the source tree, or a generated
# file under ${CORVEL_GENERATED_ROOT}) at the same place; the directory is
# left in CORVEL_VIEW_NAME.
function(corvel_include_view name)
  set(_view ${PROJECT_BINARY_DIR}/include/${name})
  # The links of the last configuring go, so that a path taken off the
  # list is no longer reachable; the links alone, never what they point to.
  file(GLOB_RECURSE _old LIST_DIRECTORIES true ${_view}/*)
  foreach(_link ${_old})
    if(IS_SYMLINK ${_link})
      file(REMOVE ${_link})
    endif()
  endforeach()
  foreach(_path ${ARGN})
    if(EXISTS ${CORVEL_GENERATED_ROOT}/${_path})
      set(_target ${CORVEL_GENERATED_ROOT}/${_path})
    elseif(EXISTS ${PROJECT_SOURCE_DIR}/${_path})
      set(_target ${PROJECT_SOURCE_DIR}/${_path})
    else()
      message(FATAL_ERROR "include view ${name}: no ${_path}")
    endif()
    get_filename_component(_dir ${_view}/${_path} DIRECTORY)
    file(MAKE_DIRECTORY ${_dir})
    file(CREATE_LINK ${_target} ${_view}/${_path} SYMBOLIC)
  endforeach()
  set(CORVEL_VIEW_${name} ${_view} PARENT_SCOPE)
endfunction()
