# res/version.json, read once: the version for project(), the strings the
# program shows, and the fields of corvel.exe's version resource.

set(_corvel_json_file ${CMAKE_CURRENT_LIST_DIR}/../res/version.json)
file(READ ${_corvel_json_file} _corvel_json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_corvel_json_file})

# The version has one home, the file version; the product version must be
# the same.
set(CORVEL_VERSION "")
foreach(_corvel_i RANGE 3)
  string(JSON _corvel_n GET "${_corvel_json}" fileVersion ${_corvel_i})
  string(JSON _corvel_p GET "${_corvel_json}" productVersion ${_corvel_i})
  if(NOT _corvel_n EQUAL _corvel_p)
    message(FATAL_ERROR "res/version.json: productVersion differs from fileVersion")
  endif()
  list(APPEND CORVEL_VERSION ${_corvel_n})
endforeach()
# "1,0,0,1" for the resource script.
string(REPLACE ";" "," CORVEL_RC_FILE_VERSION "${CORVEL_VERSION}")
set(CORVEL_RC_PRODUCT_VERSION "${CORVEL_RC_FILE_VERSION}")
string(REPLACE ";" "." CORVEL_VERSION "${CORVEL_VERSION}")

# The version strings say the same as the numbers, as Windows shows both;
# the program shows the product version and the description.
string(JSON _corvel_values GET "${_corvel_json}" stringBlocks 0 values)
string(JSON _corvel_count LENGTH "${_corvel_values}")
math(EXPR _corvel_last "${_corvel_count} - 1")
set(CORVEL_RC_VALUES "")
foreach(_corvel_i RANGE ${_corvel_last})
  string(JSON _corvel_key GET "${_corvel_values}" ${_corvel_i} 0)
  string(JSON _corvel_value GET "${_corvel_values}" ${_corvel_i} 1)
  if(_corvel_key MATCHES "^(File|Product)Version$" AND NOT _corvel_value STREQUAL CORVEL_VERSION)
    message(FATAL_ERROR "res/version.json: ${_corvel_key} \"${_corvel_value}\" is not ${CORVEL_VERSION}")
  elseif(_corvel_key STREQUAL "ProductVersion")
    set(CORVEL_PRODUCT_VERSION "${_corvel_value}")
  elseif(_corvel_key STREQUAL "FileDescription")
    set(CORVEL_FILE_DESCRIPTION "${_corvel_value}")
  endif()
  string(APPEND CORVEL_RC_VALUES "      VALUE \"${_corvel_key}\", \"${_corvel_value}\"\n")
endforeach()

foreach(_corvel_field fileFlagsMask fileFlags fileOS fileType fileSubtype resourceId)
  string(JSON _corvel_value GET "${_corvel_json}" ${_corvel_field})
  string(TOUPPER "${_corvel_field}" _corvel_upper)
  set(CORVEL_RC_${_corvel_upper} "${_corvel_value}")
endforeach()
string(JSON CORVEL_RC_STRING_BLOCK GET "${_corvel_json}" stringBlocks 0 block)
string(JSON _corvel_language GET "${_corvel_json}" translation 0 0)
string(JSON _corvel_codepage GET "${_corvel_json}" translation 0 1)
set(CORVEL_RC_TRANSLATION "${_corvel_language}, ${_corvel_codepage}")
# Its temporaries go: this is read at the top level, where a module's
# function may read a name it never set (FindPython's _values does).
unset(_corvel_json)
unset(_corvel_json_file)
unset(_corvel_values)
