# The Windows platform layer, the dialogs and corvel.exe, with its resource
# script (the manifest, icon group 2 and the version resource, from
# res/version.json) and
# its module definition (from res/module.json), and the zip for Windows
# users.

enable_language(RC)

file(READ ${CMAKE_CURRENT_SOURCE_DIR}/res/module.json _corvel_module_json)

# "1, 0, 0, 1" from a JSON array of four numbers.
function(_corvel_version_quad key out)
  set(_parts "")
  foreach(_i RANGE 3)
    string(JSON _n GET "${_corvel_version_json}" ${key} ${_i})
    list(APPEND _parts ${_n})
  endforeach()
  string(REPLACE ";" "," _quad "${_parts}")
  set(${out} "${_quad}" PARENT_SCOPE)
endfunction()

_corvel_version_quad(fileVersion CORVEL_RC_FILE_VERSION)
_corvel_version_quad(productVersion CORVEL_RC_PRODUCT_VERSION)
foreach(_field fileFlagsMask fileFlags fileOS fileType fileSubtype resourceId)
  string(JSON _value GET "${_corvel_version_json}" ${_field})
  string(TOUPPER "${_field}" _upper)
  set(CORVEL_RC_${_upper} "${_value}")
endforeach()
string(JSON _corvel_block GET "${_corvel_version_json}" stringBlocks 0 block)
set(CORVEL_RC_STRING_BLOCK "${_corvel_block}")
string(JSON _corvel_values GET "${_corvel_version_json}" stringBlocks 0 values)
string(JSON _corvel_value_count LENGTH "${_corvel_values}")
math(EXPR _corvel_last "${_corvel_value_count} - 1")
set(CORVEL_RC_VALUES "")
foreach(_i RANGE ${_corvel_last})
  string(JSON _key GET "${_corvel_values}" ${_i} 0)
  string(JSON _value GET "${_corvel_values}" ${_i} 1)
  string(APPEND CORVEL_RC_VALUES "      VALUE \"${_key}\", \"${_value}\"\n")
endforeach()
string(JSON _corvel_language GET "${_corvel_version_json}" translation 0 0)
string(JSON _corvel_codepage GET "${_corvel_version_json}" translation 0 1)
set(CORVEL_RC_TRANSLATION "${_corvel_language}, ${_corvel_codepage}")
set(CORVEL_VERSION "${PROJECT_VERSION}")
string(JSON CORVEL_MODULE_NAME GET "${_corvel_module_json}" name)
string(JSON CORVEL_MODULE_DESCRIPTION GET "${_corvel_module_json}" description)

set(_corvel_generated ${CMAKE_CURRENT_BINARY_DIR}/generated/res)
configure_file(res/corvel.manifest ${_corvel_generated}/corvel.manifest @ONLY)
set(CORVEL_RC_MANIFEST ${_corvel_generated}/corvel.manifest)
# The program's icon in every size Windows shows, drawn by the script that
# draws the desktop's icons.
set(CORVEL_RC_ICON ${_corvel_generated}/corvel.ico)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${CORVEL_RC_ICON}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tools/make-icon --windows
          ${CORVEL_RC_ICON}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/make-icon
  VERBATIM)
configure_file(res/corvel.rc.in ${_corvel_generated}/corvel.rc @ONLY)
configure_file(res/corvel.def.in ${_corvel_generated}/corvel.def @ONLY)

# The Windows side of the platform. Only this library includes <windows.h>
# for the user interface.
add_library(corvel_platform_win32 STATIC
  ${CORVEL_PLATFORM_SHARED_SOURCES}
  platform/check_after_browse.cpp
  platform/win32/browse_folder.cpp
  platform/win32/dialog.cpp
  platform/win32/dialog_colors.cpp
  platform/win32/dialog_resource.cpp
  platform/win32/message_box.cpp
  platform/win32/text.cpp
  platform/win32/win_app.cpp
  platform/win32/wnd.cpp)
target_include_directories(corvel_platform_win32 PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(corvel_platform_win32 PUBLIC corvel_platform_core user32 gdi32 shell32
                      ole32 uuid)

add_library(corvel_ui STATIC
  ui/about_dlg.cpp
  ui/update_dlg.cpp
  ui/new_site.cpp
  ui/updater_app.cpp)
target_link_libraries(corvel_ui PUBLIC corvel_platform_win32 corvel_engine)

add_executable(corvel WIN32 platform/win32/app_main.cpp ui/the_app.cpp
               ${_corvel_generated}/corvel.rc ${_corvel_generated}/corvel.def ${CORVEL_RC_ICON})
target_link_libraries(corvel PRIVATE corvel_ui)
set_target_properties(corvel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set_source_files_properties(${_corvel_generated}/corvel.rc PROPERTIES
  OBJECT_DEPENDS "${CORVEL_RC_ICON};${CORVEL_RC_MANIFEST}")

# corvel-windows.zip: the program and its README.txt, with CR LF line ends
# for Notepad, and the example sites (CR LF already).
file(GLOB _corvel_examples ${CMAKE_CURRENT_SOURCE_DIR}/examples/site/*
     ${CMAKE_CURRENT_SOURCE_DIR}/examples/site-utf8/*)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/res/README-windows.txt _corvel_readme)
string(REPLACE "\n" "\r\n" _corvel_readme "${_corvel_readme}")
file(WRITE ${_corvel_generated}/README.txt "${_corvel_readme}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/res/README-windows.txt)
set(CORVEL_ZIP ${CMAKE_BINARY_DIR}/corvel-${PROJECT_VERSION}-windows.zip)
add_custom_command(
  OUTPUT ${CORVEL_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${CORVEL_ZIP}
  COMMAND zip -j -X -q ${CORVEL_ZIP} $<TARGET_FILE:corvel> ${_corvel_generated}/README.txt
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_CURRENT_SOURCE_DIR}
          zip -r -X -q ${CORVEL_ZIP} examples/site examples/site-utf8 -x "*/.*"
  DEPENDS corvel ${_corvel_generated}/README.txt ${_corvel_examples}
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${CORVEL_ZIP})
